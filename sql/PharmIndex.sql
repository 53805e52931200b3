-- Query texts of the target PharmIndex. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrPharmIndex
select EM.EXT_CODE as DRUG_ID,
       min(MPP.VAL_NUM) as PPRICE,
       min(minvalue(coalesce(&FD_LINES PRD.DPRICE &FD_BRD, I.RPRICE), I.RPRICE)) as PRICE,
       sum(cast(ST.QTTY as double precision) / I.DIVISOR) as QTTY

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join EXT_MED_MULTI EM on EM.CODETYPE = -2 and
              EM.MED_ID = ST.MED_ID
        left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1
        left outer join MEDPROPS MP on MP.PROP_ID = 16 and
              MP.MED_ID = ST.MED_ID
        left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and
              MPP.MED_ID = ST.MED_ID
where ST.DEP_ID in (&SDEPS) and
      ST.QTTY > 0 and
      I.GOOD and
      datediff(month, current_date, coalesce(I.VALID_DATE, CURRENT_DATE+500)) >= :MONTH_SROKGODN
      &EXCLUDEPROPS
group by 1
union select EM.EXT_CODE as DRUG_ID,
             min(MPP.VAL_NUM) as PPRICE,
             min(CP.RPRICE) as PRICE
             &PZAK
from CLI_PRICE CP
        inner join EXT_MED_MULTI EM on EM.CODETYPE = -2 and
              EM.MED_ID = CP.MED_ID
-- include: preorder_own_stock_absent
                       ST1.DEP_ID in (&SDEPS))))
      &EXCLUDEPROPSZ
      &SUPPLIERLIST
      &USEPZAK
group by 1
order by 1
;

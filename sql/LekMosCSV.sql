-- Query texts of the target LekMosCSV. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrLekMosCSV
select ST.MED_ID,
       cast(null as numeric(15,2)) as PPRICE,
       min(minvalue(coalesce(&FD_LINES PRD.DPRICE &FD_BRD, I.RPRICE), I.RPRICE)) as PRICE,
       sum(Trunc(cast(ST.QTTY as double precision) / I.DIVISOR)) as QTTY

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1
        left outer join MEDPROPS MP on MP.PROP_ID = 16 and
              MP.MED_ID = ST.MED_ID
        left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and
              MPP.MED_ID = ST.MED_ID
where ST.QTTY > 0 and I.GOOD and
      &SDEPS
      datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN
      &EXCLUDEPROPS
group by 1

union
select CP.MED_ID,
       min(MPP.VAL_NUM) as PPRICE,
       min(CP.RPRICE) as PRICE
       &PZAK
from CLI_PRICE CP
-- include: preorder_own_stock_absent
                       ST1.DEP_ID in (&SDEPID))))
      &EXCLUDEPROPSZ
      &SUPPLIERLIST
      &USEPZAK
group by 1
order by 1
;

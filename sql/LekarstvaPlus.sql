-- Query texts of the target LekarstvaPlus. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrData.stock
SELECT em.ext_code as DRUG_ID,
       cast(null as numeric(15,2)) as PPrice,
       MIN(minvalue(COALESCE( &FD_LINES
         prd.dprice &FD_BRD
         ,i.rprice),i.rprice)) AS price,
       SUM(CAST(st.qtty AS DOUBLE PRECISION)/i.divisor) AS qtty

FROM stock st
      INNER JOIN items i ON i.iid=st.iid
      INNER JOIN ext_med_multi em ON em.codetype=-2 AND em.med_id=st.med_id
      LEFT OUTER JOIN pr_dis_calc_dprice(st.iid, NULL, st.dep_id) prd ON 1=1
      LEFT OUTER JOIN medprops mp ON mp.prop_id=16 AND mp.med_id=st.med_id
      left outer join medprops mpp on mpp.prop_id=:prop_id and mpp.med_id=st.med_id
WHERE st.dep_id in (&SDepId)
      and st.qtty>0 and
      I.GOOD and
      DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))>:MONTH_SROKGODN
      &EXCLUDEPROPS
GROUP BY 1
Order by 1
;

-- name: qrData.preorder
select EM.EXT_CODE as DRUG_ID,
       cast(null as numeric(15,2)) as PPRICE,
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
where ST.DEP_ID in (&SDEPID) and
      ST.QTTY > 0 and
      I.GOOD and
      datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN
      &EXCLUDEPROPS
group by 1

union
select EM.EXT_CODE as DRUG_ID,
       min(MPP.VAL_NUM) as PPRICE,
       min(CP.RPRICE) as PRICE
       &PZAK
from CLI_PRICE CP
        inner join EXT_MED_MULTI EM on EM.CODETYPE = -2 and
              EM.MED_ID = CP.MED_ID
-- include: preorder_own_stock_absent
                       ST1.DEP_ID in (&SDEPID))))
      &EXCLUDEPROPSZ
      &SUPPLIERLIST
group by 1
order by 1
;

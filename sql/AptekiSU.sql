-- Query texts of the target AptekiSU. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrAptekiSU
SELECT Left(MED.MED_NAME,100) as NAME,
       SUM(CAST(st.qtty AS DOUBLE PRECISION)/i.divisor) AS QUANTITY,    
       MIN(minvalue(COALESCE( &FD_LINES
         prd.dprice &FD_BRD
         ,i.rprice),i.rprice)) AS PRICE,
       LEFT(V.VENDOR_NAME,15) as VENDOR

FROM stock st
      INNER JOIN items i ON i.iid=st.iid
      INNER JOIN MEDICINE MED on MED.MED_ID=ST.MED_ID
      INNER JOIN VENDOR V on V.VENDOR_ID=MED.VENDOR_ID 
      LEFT OUTER JOIN pr_dis_calc_dprice(st.iid, NULL, st.dep_id) prd ON 1=1
      LEFT OUTER JOIN medprops mp ON mp.prop_id=16 AND mp.med_id=st.med_id
      left outer join medprops mpp on mpp.prop_id=:prop_id and mpp.med_id=st.med_id
WHERE st.qtty>0 and
      I.GOOD and
      DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))>:MONTH_SROKGODN
      &SDEPS
      &EXCLUDEPROPS
      &INCLUDEPROPS
GROUP BY 1,4
Order by 1
;

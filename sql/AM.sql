-- Query texts of the target AM. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrData.stock
SELECT em.ext_code as DRUG_ID,        0 as PREORDER,        min(prd.dprice) as DPrice,        min(mpp.val_num) as PPrice,        min(I.RPRICE) as RPrice,        MIN(minvalue(COALESCE( &FD_LINES         prd.dprice &FD_BRD         ,i.rprice),i.rprice)) AS price,        SUM(CAST(st.qtty AS DOUBLE PRECISION)/i.divisor) AS qtty FROM stock st       INNER JOIN items i ON i.iid=st.iid       INNER JOIN ext_med_multi em ON em.codetype=-2 AND em.med_id=st.med_id       LEFT OUTER JOIN pr_dis_calc_dprice(st.iid, NULL, st.dep_id) prd ON 1=1       LEFT OUTER JOIN medprops mp ON mp.prop_id=16 AND mp.med_id=st.med_id       left outer join medprops mpp on mpp.prop_id=:prop_id and mpp.med_id=st.med_id WHERE st.dep_id in (&SDepId)       AND st.qtty>0 and I.GOOD and DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))>= :MONTH_SROKGODN       &EXCLUDEPROPS GROUP BY 1 
;

-- name: qrData.preorder
Union select em.ext_code as DRUG_ID       ,1 as PREORDER       ,min(cp.rprice) as DPrice       ,min(mpp.val_num) as PPrice       ,min(cp.rprice) as RPrice       ,min(cp.rprice) as Price        @PZAK_FLDS from cli_price cp       INNER JOIN ext_med_multi em ON em.codetype=-2 AND em.med_id=cp.med_id       left outer join medprops mpp on mpp.prop_id=:prop_id and mpp.med_id=cp.med_id       &SUPPLIERLIST_From where cp.short_valid=0 and       cp.plqtty>(select ORDER_NO_BEST_QTTY from organization)       @PZAK_CNTRL       &EXCLUDEPROPSZ       &SUPPLIERLIST group by 1 
;

-- name: qrData.preorder_stock_control
  and (not exists (select st1.iid from stock st1 where st1.med_id=cp.med_id and st1.qtty>0 and st1.dep_id in (&SDepId)))
;

-- name: qrData.preorder_special_price_control
  and (mpp.val_num is null or (mpp.val_num is not null and        not exists (select st1.iid from stock st1 where st1.med_id=cp.med_id and st1.qtty>0 and st1.dep_id in (&SDepId))))
;

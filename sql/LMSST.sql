-- Query texts of the target LMSST. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrData.stock
SELECT med.med_id,med.med_name,v.vendor_name,c.country_name,       null as PPRice,        MIN(i.sallprice) as sPrice,       MIN(minvalue(COALESCE( &FD_LINES         prd.dprice &FD_BRD         ,i.rprice),i.rprice)) AS price,        SUM(CAST(st.qtty AS DOUBLE PRECISION)/i.divisor) AS qtty FROM stock st       INNER JOIN items i ON i.iid=st.iid       inner join medicine med on med.med_id=st.med_id       inner join vendor v on v.vendor_id=med.vendor_id       inner join country c on c.country_id=med.country_id       LEFT OUTER JOIN pr_dis_calc_dprice(st.iid, NULL, st.dep_id) prd ON 1=1       LEFT OUTER JOIN medprops mp ON mp.prop_id=16 AND mp.med_id=st.med_id WHERE st.dep_id=:dep_id       AND st.qtty>0 and I.GOOD and DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))>:MONTH_SROKGODN       &EXCLUDEPROPS GROUP BY 1,2,3,4 
;

-- name: qrData.preorder
Union select med.med_id, med.med_name||' (на заказ)',v.vendor_name,c.country_name       ,min(mpp.val_num) as PPrice       ,min(cp.sprice)       ,min(cp.rprice) as Price       @PZAK from cli_price cp       inner join medicine med on med.med_id=cp.med_id       inner join vendor v on v.vendor_id=med.vendor_id       inner join country c on c.country_id=med.country_id       left outer join stock st on st.med_id=cp.med_id and st.dep_id=:dep_id       left outer join medprops mpp on mpp.prop_id=:prop_id and mpp.med_id=cp.med_id       &SUPPLIERLIST_From where cp.short_valid=0 and       cp.plqtty>(select ORDER_NO_BEST_QTTY from organization)       and coalesce(st.qtty,0)=0       &EXCLUDEPROPSZ       &SUPPLIERLIST group by 1,2,3,4 
;

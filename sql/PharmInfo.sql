-- Query texts of the target PharmInfo. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrData
select org.node_name,        MED.MED_NAME,V.VENDOR_NAME,        sum(st.qtty) as QTTY,        Min(i.rprice) as RPrice,        i.valid_date from Stock st       inner join Items i on i.iid=st.iid       inner join medicine med on med.med_id=st.med_id       inner join vendor v on v.vendor_id=med.vendor_id       Inner join organization org on 1=1 where St.qtty>0 and I.GOOD Group by 1,2,3,6 order by 2,3,6
;

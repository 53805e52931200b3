-- Query texts of the target APTEKARSK. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrAptekarsk
select med.med_id,
       med.med_name,
       cast(Sum(st.qtty*1e0/i.divisor) as Numeric(15,2)) as QTTY,
       v.vendor_name,
       c.country_name,
       min(i.rprice) as Rprice,
       med.vbarcode as VENDORBARCODE,
       st.dep_id

From  stock st
        inner join items i on i.iid =st.iid
        inner join medicine med on med.med_id=i.med_id
        inner join vendor v on v.vendor_id=med.vendor_id
        inner join country c on c.country_id=med.country_id
where st.qtty>0 and I.GOOD
      &SDEPS
      &EXCLUDEPROPS
group by 1,2,4,5,7,8
ORDER BY 8,1
 
;

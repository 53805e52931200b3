-- Query texts of the target VEKPHARMA. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrVekPharma
select med.med_name,
       cast(min(i.rprice/i.divisor) as numeric(15,2)) as Rprice,
       Sum(st.qtty) as QTTY

From  stock st
        inner join items i on i.iid =st.iid
        inner join medicine med on med.med_id=i.med_id
where st.qtty>0 and I.GOOD
      &SDEPS
      &EXCLUDEPROPS
group by 1
ORDER BY 1
;

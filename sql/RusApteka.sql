-- Query texts of the target RusApteka. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrRusApteka
SELECT coalesce(em.ext_code,'SA'||med.med_id) as Med_id,
       med.med_name,
       i.divisor,
       sum(st.qtty)as QTTY,
       i.rprice,
       i.sallprice,
       i.valid_date,
       c.country_name,
       v.vendor_name,
       iif(mp.med_id is Null,'Да','Нет') as ISGV,
       'Нет' as IsZakaz,
       p.docdate as PstDate
FROM stock st
      INNER JOIN items i ON i.iid=st.iid
      inner join medicine med on med.med_id=st.med_id
      inner join vendor v on v.vendor_id=med.vendor_id
      inner join country c on c.country_id=med.country_id
      inner join parties p on p.part_id=i.part_id
      LEFT OUTER JOIN medprops mp ON mp.prop_id=16 AND mp.med_id=st.med_id
      left outer join ext_medicine em on em.codetype=999 and em.med_id=st.med_id
WHERE st.dep_id in (&SDEPS) 
      AND st.qtty>0 and 
      I.GOOD and
      DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))>:MONTH_SROKGODN
      &EXCLUDEPROPS
GROUP BY 1,2,3,5,6,7,8,9,10,11,12
Order by 1
;

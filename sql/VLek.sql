-- Query texts of the target VLek. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrVLek
select MED.MED_NAME,
       cast(sum(cast(ST.QTTY as double precision) / I.DIVISOR) as integer) as QTTY,
       I.RPRICE,
       V.VENDOR_NAME,
       C.COUNTRY_NAME
from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID

where ST.QTTY > 0
      and I.GOOD 
      and ST.DEP_ID in (&SDEPS) 
      &EXCLUDEPROPS 
      and  datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN
group by 1, 3, 4, 5
;

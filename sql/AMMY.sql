-- Query texts of the target AMMY. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrAmmy
select left(MED.MED_NAME, 80) as NAME,
       I.RPRICE as PAS,
       cast(sum(cast(ST.QTTY as double precision) / I.DIVISOR) as integer) as KOL,
       I.VALID_DATE as DTK,
       left(C.COUNTRY_NAME, 30) as CNTR,
       left(V.VENDOR_NAME, 40) as FACT,
       I.IVBARCODE as BRC
from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID

where ST.QTTY > 0 and I.GOOD
      &SDEPS
      &EXCLUDEPROPS
      and datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN
group by 1, 2, 4, 5, 6, 7
;

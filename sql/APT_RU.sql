-- Query texts of the target APT_RU. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- The statement of sql/reference/APT_RU.sql with the list of barcodes cast
-- in WIN1251, the character set a cast without one meant when the program
-- connected in WIN1251. Under the UTF8 connection the engine converted
-- every list through a blob of four bytes a character (twice the time of
-- the whole statement). The text is the same, sent in the connection's
-- character set as before, at most 4096 characters either way; the plan,
-- the sort and so the order within a group (of LIST and of the sum) are
-- the reference's: only the expression after the grouping differs.
-- name: qrAPT_RU
select cast(list(I.IVBARCODE) as varchar(4096) character set WIN1251) as BARCODE,
       MED.MED_NAME,
       V.VENDOR_NAME,
       C.COUNTRY_NAME,
       cast(sum(cast(ST.QTTY as double precision) / I.DIVISOR) as integer) as QTTY,
       I.RPRICE 
from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID

where ST.QTTY > 0 and I.GOOD and
      ST.DEP_ID in (&SDEPS)
      &EXCLUDEPROPS
      and datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN
group by 2,3,4,6
;

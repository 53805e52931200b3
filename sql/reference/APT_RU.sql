-- The statement this target sent before its faster form in sql/APT_RU.sql; kept to compare
-- against (the equivalence test runs both). The program never sends it: only sql/*.sql
-- is compiled in.

-- name: qrAPT_RU
select cast(list(I.IVBARCODE) as varchar(4096)) as BARCODE,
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

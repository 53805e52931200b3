-- Query texts of the target PRA. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrPra
select MED.MED_ID,
       MED.MED_NAME,
       V.VENDOR_NAME,
       I.RPRICE,
       cast(trunc(ST.QTTY * 1E0 / I.DIVISOR) as integer) as QTTY,
       I.DIVISOR,
       FDT(I.VALID_DATE, 'DD.MM.YYYY') as VALID_DATE,
       I.IID,
       null as TRANSIT,
       I.IVBARCODE,
       I.RPRICE as BPRICE

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
where ST.QTTY > 0
      and I.GOOD
      and ST.DEP_ID in (&SDEPS)
      &EXCLUDEPROPS
      and  datediff(month, current_date, coalesce(I.VALID_DATE, + current_date + 500)) > :MONTH_SROKGODN
;

-- Query texts of the target CFI. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrCfi
select ST.MED_ID as "КодТовара",
       I.RPRICE as "Цена",
       trunc(ST.QTTY * 1E0 / I.DIVISOR) as "Количество",
       FDT(I.VALID_DATE, 'dd.mm.yyyy') as "СрокГодности",
       coalesce(I.IVBARCODE, MED.VBARCODE) as "EAN13",
       MED.MED_NAME as "ИмяПреп",
       V.VENDOR_NAME as "Производитель"
from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = I.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
where ST.QTTY > 0 and  I.GOOD
       &SDEPS
       &INCLUDEPROPS
       &EXCLUDEPROPS
order by 1  
;

-- Query texts of the target TSS003. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrTSS003
select MED.MED_NAME as NAME,
       I.RPRICE as CENA,
       cast(sum(trunc(ST.QTTY * 1E0 / I.DIVISOR)) as integer) as KOLVO,
       I.VALID_DATE as DATEGDN

from STOCK ST
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join ITEMS I on I.IID = ST.IID
where ST.QTTY > 0 and I.GOOD
      &SDEPS
group by 1, 2, 4  
;

-- Query texts of the target LecOnLine. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrLecOnLine
select EM.EXT_CODE,
       cast(sum(trunc(ST.QTTY * 1E0 / I.DIVISOR)) as integer) as FQTTY,
       I.RPRICE
from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join EXT_MEDICINE EM on EM.CODETYPE =5059 and
              EM.MED_ID = ST.MED_ID
where ST.DEP_ID in (&SDEPS) and
      ST.QTTY > 0 and I.GOOD

group by 1, 3  
;

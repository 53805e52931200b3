-- Query texts of the target AnalitNet. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrAnalitNet
select MED.MED_NAME as TOVAR,
       V.VENDOR_NAME as "VENDOR",
       sum(cast(ST.QTTY as double precision) / I.DIVISOR) as QTTY,
       I.ivbarcode as SHKP,
       i.RPRICE as PRICE

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
               left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1
        left outer join MEDPROPS MP on MP.PROP_ID = 16 and
              MP.MED_ID = ST.MED_ID
where ST.QTTY > 0 and I.GOOD
      &SDEPS
      and datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN
group by 1, 2, 4, 5
;

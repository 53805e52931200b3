-- Query texts of the target NearApt. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrNearApt
with EMM
as (select M.MED_ID, max(EM.EXT_CODE) as EGKCODE
    from MEDICINE M
            left outer join EXT_MED_MULTI EM on EM.CODETYPE = -2 and
                  EM.MED_ID = M.MED_ID
    where M.ISGROUP = 0
    group by 1
    having max(EM.EXT_CODE) is not null)

select ORG.PRED_ID * 10000 + N.NODE_ID as APT_ID,
       MED.MED_ID,
       EMM.EGKCODE,
       MED.MED_NAME,
       I.RPRICE,
       I.RPRICE as PRICE_ONLINE,
       V.VENDOR_NAME,
       C.COUNTRY_NAME,
       cast(0 as smallint) as ONLINE,
       cast(sum(cast(ST.QTTY as double precision) / I.DIVISOR) as integer) as QTTY
from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID
        inner join DEPARTMENT DEP on DEP.DEP_ID = ST.DEP_ID
        inner join NODES N on N.NODE_ID = DEP.NODE_ID
        inner join ORGANIZATION ORG on 1 = 1
        left outer join EMM on EMM.MED_ID = ST.MED_ID

where ST.QTTY > 0 
      and I.GOOD 
      &SDEPS
      &EXCLUDEPROPS 
      and datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN
group by 1, 2, 3, 4, 5, 6, 7, 8, 9
;

-- Query texts of the target ZNAHAR. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrZNAHAR
select EM.EXT_CODE as EGK,
       Replace(Replace(MED.MED_NAME,'"','`'),'д\','для ') as NAME,
       C.COUNTRY_NAME as COUNTRY,
       Replace(V.VENDOR_NAME,'"','`') as MANUFACTURER,
       I.VALID_DATE as VALIDDATE,
       cast(Trunc(sum(cast(ST.QTTY as double precision) / I.DIVISOR)) as Integer) as QUATITY,
       min(MPP.VAL_NUM) as PPRICE,
       cast( min(minvalue(coalesce(&FD_LINES PRD.DPRICE &FD_BRD, I.RPRICE), I.RPRICE)) as Numeric(15,2)) as PRICE

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID
        inner join EXT_MED_MULTI EM on EM.CODETYPE = -2 and
              EM.MED_ID = ST.MED_ID
        left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1
        left outer join MEDPROPS MP on MP.PROP_ID = 16 and
              MP.MED_ID = ST.MED_ID
        left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and
              MPP.MED_ID = ST.MED_ID

where ST.QTTY > 0 and I.GOOD
      &SDEPS
      and datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN
      &EXCLUDEPROPS
group by 1,2,3,4,5
Order by 1
;

-- Query texts of the target MPRICE. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrMPrice
select ST.DEP_ID,
       EMM.EXT_CODE,
       FDT(current_date, 'YYYY') as SYEAR,
       FDT(current_date, 'mm') as SMONTH,
       I.SERIA,
--       I.VPRICE * (1 + I.NDS / 100) as VPRICE,
       I.VPRICE as VPRICE,
       I.SALLPRICE,
       PRTN.REG_CODE,
       MED.MED_ID,
       MED.MED_NAME,
       min(I.RPRICE) as RPRICE,
       sum(ST.QTTY * 1E0 / I.DIVISOR) as QTTY

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join EXT_MED_MULTI EMM on EMM.MED_ID = ST.MED_ID and
              EMM.CODETYPE = -7
        inner join PARTIES PRT on PRT.PART_ID = I.PART_ID
        inner join PARTNERS PRTN on PRTN.PARTNER_ID = PRT.PARTNER_ID
        inner join MEDICINE MED on MED.MED_ID = I.MED_ID

where ST.QTTY > 0 and I.GOOD and PRTN.REG_CODE is not null 
      &SDEPS
group by 1, 2, 3, 4, 5, 6, 7, 8, 9, 10
order by ST.DEP_ID,EMM.EXT_CODE  
;

-- Query texts of the target MYAPT. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrMyApt
select F.FIRM_NAME,
       DEP.DEP_ID,
       DEP.DEP_NAME,
       MED.MED_ID,
       MED.MED_NAME,
       MK.KIND_NAME,
       PHGR.PHARM_NAME,
       MED.ANALOG_ID,
       I.IID,
       PRTN.PARTNER_NAME,
       cast(ST.QTTY * 1E0 / I.DIVISOR as numeric(15,4)) as STQTTY,
       V.VENDOR_NAME,
       PRT.INVOICE_NUM,
       FDT(PRT.INVOICE_DATE, 'dd.mm.yyyy') as INVDATE,
       I.VPRICE,
       I.SALLPRICE,
       I.RPRICE,
       I.RATE,
       cast(ST.QTTY * 1E0 / I.DIVISOR * I.SALLPRICE as numeric(15,4)) as STSUM,
       I.SERIA,
       FDT(I.VALID_DATE, 'dd.mm.yyyy') as VALIDDATE,
       I.REG_PRICE,
       I.IVBARCODE

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join DEPARTMENT DEP on DEP.DEP_ID = ST.DEP_ID
        inner join FIRMS F on F.FIRM_ID = DEP.FIRM_ID
        inner join MEDKIND MK on MK.KIND_ID = MED.KIND_ID
        inner join PARTIES PRT on PRT.PART_ID = I.PART_ID
        inner join PARTNERS PRTN on PRTN.PARTNER_ID = PRT.PARTNER_ID
        left outer join PHARMGROUP PHGR on PHGR.PHARM_ID = MED.PHARM_ID
where ST.QTTY > 0 and
      I.GOOD 
      &SDEPS
;

-- The statement this target sent before its faster form in sql/LekVApteke.sql; kept to compare
-- against (the equivalence test runs both). The program never sends it: only sql/*.sql
-- is compiled in.

-- name: qrLekVApteke
select distinct MED.MED_NAME,
                C.COUNTRY_NAME,
                V.VENDOR_NAME,
                &PRICE
                sum(cast(ST.QTTY * 1E0 / I.DIVISOR as numeric(15,3))) over(partition by MED.MED_ID) as FQTTY,
                MED.MED_ID,
                first_value(FDT(I.VALID_DATE, 'dd.mm.yyyy')) over(partition by MED.MED_ID order by I.RPRICE) as VALID_DATE,
                first_value(coalesce(I.IVBARCODE, MED.VBARCODE)) over(partition by MED.MED_ID order by I.RPRICE) as VBARCODE
from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = I.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID
        &FPRICE
where ST.QTTY > 0 and  I.GOOD and
      &SDEPS
      &INCLUDEPROPS
      &EXCLUDEPROPS
order by 1  
;

-- Query texts of the target LekVApteke. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- The statement of sql/reference/LekVApteke.sql with the expiry date's text
-- made after the DISTINCT, once per row out instead of once per lot. The
-- windows sort the same lots by the same keys with the same columns (the
-- FROM and WHERE are those of the reference, whose sort carried the date
-- too), so first_value picks the same lot among lots of equal price. Every
-- column is its product's (a window by MED_ID, or a function of MED_ID):
-- one row per product, the same with the date or its text. The reference
-- sorts for its DISTINCT and ORDER BY 1 at once, by all columns from the
-- first; up to MED_ID that order is the one below.
-- name: qrLekVApteke
select D.MED_NAME,
       D.COUNTRY_NAME,
       D.VENDOR_NAME,
       D.RPRICE,
       D.FQTTY,
       D.MED_ID,
       FDT(D.VALID_DATE, 'dd.mm.yyyy') as VALID_DATE,
       D.VBARCODE
from (select distinct MED.MED_NAME,
                C.COUNTRY_NAME,
                V.VENDOR_NAME,
                &PRICE
                sum(cast(ST.QTTY * 1E0 / I.DIVISOR as numeric(15,3))) over(partition by MED.MED_ID) as FQTTY,
                MED.MED_ID,
                first_value(I.VALID_DATE) over(partition by MED.MED_ID order by I.RPRICE) as VALID_DATE,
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
            &EXCLUDEPROPS) D
order by 1, 2, 3, 4, 5, 6
;

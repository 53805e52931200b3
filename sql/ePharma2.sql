-- Query texts of the target ePharma2. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrEPharma2
select MED.MED_NAME as NAME,
       sum(ST.QTTY * 1E0 / I.DIVISOR) as KOL,
       coalesce(I.IVBARCODE, MED.VBARCODE) as BARCODE,
       I.SERIA as SERIY,
       I.VALID_DATE as SROK_GODN,
       I.SERT_NUM as NUM_SERT,
       I.GTD as GTD,
       I.DIVISOR as Q_FIRST,
       cast(I.SPRICE as numeric(15,2)) as COST_PRICE,
       I.RPRICE as SALE_PRICE,
       I.NDS as NDS,
       P.PARTNER_ID as SUPPLIERID,
       P.INVOICE_DATE as DOK_DATE,
       P.INVOICE_NUM as DOK_NUM,
       MED.MED_ID as CODE_STU,
       coalesce(I.VPRICE, 0) as MAN_PRICE,
       coalesce(P.FACTURA_NUM, P.INVOICE_NUM) as NUM_SF,
       P.INVOICE_DATE as DATA_SF,
       V.VENDOR_NAME as PROIZVOD
from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join PARTIES P on P.PART_ID = I.PART_ID
where ST.QTTY > 0 and I.GOOD
      &SDEPS
group by 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19  
order by MED.MED_ID
;

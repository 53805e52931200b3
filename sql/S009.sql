-- Query texts of the target S009. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- Lots are first reduced to one row per product, own barcode, expiry date,
-- receipt and GTIN (G), driven from the stock of the departments, with the
-- discount price and the property filters per lot as before; the names, the
-- receipt's date and supplier, and FDT come after, once per G row. The names
-- are functions of the ids (MED_ID, VENDOR_ID, PART_ID, PARTNER_ID are keys),
-- an inner join that drops a lot drops its whole G row, MIN of MINs is the
-- MIN, so regrouping G by the original keys gives the original groups. The
-- quantity is then a sum of sums: other order of addition, other last binary
-- digits at most, which the NUMERIC(15,3) hides unless a sum of fractions
-- QTTY / DIVISOR falls on a half-thousandth (a pack size divisible by 80);
-- the original's own order of addition follows its plan, not the statement.
-- The UNION sorts its rows, so their order is that of the original.
-- name: qrS009
select MED.MED_ID as cd,
       MED.MED_NAME as n,
       V.VENDOR_NAME as i,
       coalesce(G.IVBARCODE, MED.VBARCODE) as shk,
       fdt(G.VALID_DATE,'dd.mm.yy') as gd,
       fdt(PRT.DOCDATE,'dd.mm.yy') as dp,
       G.GTIN as gtin,
       PRTN.PARTNER_NAME as kl,

       min(G.DPRICE) as DPRICE,
       min(G.PPRICE) as PPRICE,
       min(G.RPRICE) as RPRICE,
       min(G.PRICE) as PRICE,
       cast(sum(G.QTTY) as Numeric(15,3)) as QTTY

from (select I.MED_ID,
             I.IVBARCODE,
             I.VALID_DATE,
             I.PART_ID,
             I.GTIN,
             min(PRD.DPRICE) as DPRICE,
             min(MPP.VAL_NUM) as PPRICE,
             min(I.RPRICE) as RPRICE,
             min(minvalue(coalesce(&FD_LINES PRD.DPRICE &FD_BRD, I.RPRICE), I.RPRICE)) as PRICE,
             sum(cast(ST.QTTY as double precision) / I.DIVISOR) as QTTY
      from STOCK ST
              inner join ITEMS I on I.IID = ST.IID
              left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1
              left outer join MEDPROPS MP on MP.PROP_ID = 16 and
                    MP.MED_ID = ST.MED_ID
              left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and
                    MPP.MED_ID = ST.MED_ID
      where ST.DEP_ID in (&SDEPS) and
            ST.QTTY > 0 and I.GOOD and
            datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) >= :MONTH_SROKGODN
            &EXCLUDEPROPS
      group by I.MED_ID, I.IVBARCODE, I.VALID_DATE, I.PART_ID, I.GTIN) G
        inner join MEDICINE MED on MED.MED_ID = G.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join PARTIES PRT on PRT.PART_ID = G.PART_ID
        inner join PARTNERS PRTN on PRTN.PARTNER_ID = PRT.PARTNER_ID
group by 1, 2, 3, 4, 5, 6, 7, 8


union

select MED.MED_ID,
       MED.MED_NAME,
       V.VENDOR_NAME,
       MED.VBARCODE,
       fdt(CP.VALID_DATE,'dd.mm.yy'),
       cast(null as varchar(8)),
       cast(null as varchar(14)),       
       PRTN.PARTNER_NAME as kl,

       min(CP.RPRICE) as PDPRICE,
       min(MPP.VAL_NUM) as PPRICE,
       min(CP.RPRICE) as RPRICE,       
       min(CP.RPRICE) as PRICE
       &PZAK

from CLI_PRICE CP
        inner join medicine med on med.med_id=CP.MED_ID
        inner join vendor v on v.vendor_id=med.vendor_id
        left outer join PLIST PR on PR.PLID=CP.PLID
        left outer join PARTNERS PRTN on PRTN.PARTNER_ID=PR.SUPPLIER_ID
-- include: preorder_own_stock_absent
                       ST1.DEP_ID in (&SDEPS))))
      &EXCLUDEPROPSZ
      &SUPPLIERLIST
      &USEPZAK
group by 1, 2, 3, 4, 5, 8
order by 1
;

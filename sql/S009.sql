-- Query texts of the target S009. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- One row per original group before FDT: the lots, driven from the stock of
-- the departments with the discount price and the property filters per lot
-- as before, are grouped by the product id, the barcode, the expiry date, the
-- receipt's date and supplier's name and the GTIN (G); the product's names
-- (functions of MED_ID, VENDOR_ID being a key) join after, and FDT runs once
-- per G row. An inner join that drops a lot drops its whole G row, and the
-- MIN of MINs is the MIN. FDT may give two dates one text ('yy': a century
-- apart); only then do G rows merge, and their quantity is a sum of sums,
-- which may differ from one sum in the last binary digits only: NUMERIC(15,3)
-- hides that unless the sum falls on a half-thousandth, which takes a pack
-- size divisible by 80. (Driven from the stock, any group adds its lots in
-- another order than the original's plan does, with the same bound.) The
-- UNION sorts its rows, so the order is the original's. "ST.IID + 0" leaves
-- the engine no index for ST.IID, so that it reads the stock of the
-- departments once instead of every lot with a probe per department.
-- name: qrS009
select MED.MED_ID as cd,
       MED.MED_NAME as n,
       V.VENDOR_NAME as i,
       G.SHK as shk,
       fdt(G.VALID_DATE,'dd.mm.yy') as gd,
       fdt(G.DOCDATE,'dd.mm.yy') as dp,
       G.GTIN as gtin,
       G.PARTNER_NAME as kl,

       min(G.DPRICE) as DPRICE,
       min(G.PPRICE) as PPRICE,
       min(G.RPRICE) as RPRICE,
       min(G.PRICE) as PRICE,
       cast(sum(G.QTTY) as Numeric(15,3)) as QTTY

from (select MED.MED_ID,
             coalesce(I.IVBARCODE, MED.VBARCODE) as SHK,
             I.VALID_DATE,
             PRT.DOCDATE,
             I.GTIN,
             PRTN.PARTNER_NAME,
             min(PRD.DPRICE) as DPRICE,
             min(MPP.VAL_NUM) as PPRICE,
             min(I.RPRICE) as RPRICE,
             min(minvalue(coalesce(&FD_LINES PRD.DPRICE &FD_BRD, I.RPRICE), I.RPRICE)) as PRICE,
             sum(cast(ST.QTTY as double precision) / I.DIVISOR) as QTTY
      from STOCK ST
              inner join ITEMS I on I.IID = ST.IID + 0
              inner join MEDICINE MED on MED.MED_ID = I.MED_ID
              inner join PARTIES PRT on PRT.PART_ID = I.PART_ID
              inner join PARTNERS PRTN on PRTN.PARTNER_ID = PRT.PARTNER_ID
              left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1
              left outer join MEDPROPS MP on MP.PROP_ID = 16 and
                    MP.MED_ID = ST.MED_ID
              left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and
                    MPP.MED_ID = ST.MED_ID
      where ST.DEP_ID in (&SDEPS) and
            ST.QTTY > 0 and I.GOOD and
            datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) >= :MONTH_SROKGODN
            &EXCLUDEPROPS
      group by 1, 2, 3, 4, 5, 6) G
        inner join MEDICINE MED on MED.MED_ID = G.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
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

-- The statement this target sent before its faster form in sql/S009.sql; kept to compare
-- against (the equivalence test runs both). The program never sends it: only sql/*.sql
-- is compiled in.

-- name: qrS009
select MED.MED_ID as cd,
       MED.MED_NAME as n,
       V.VENDOR_NAME as i,
       coalesce(I.IVBARCODE, MED.VBARCODE) as shk,
       fdt(I.VALID_DATE,'dd.mm.yy') as gd,
       fdt(PRT.DOCDATE,'dd.mm.yy') as dp,
       I.GTIN as gtin,
       PRTN.PARTNER_NAME as kl,

       min(PRD.DPRICE) as DPRICE,
       min(MPP.VAL_NUM) as PPRICE,
       min(I.RPRICE) as RPRICE,
       min(minvalue(coalesce(&FD_LINES PRD.DPRICE &FD_BRD, I.RPRICE), I.RPRICE)) as PRICE,
       cast(sum(cast(ST.QTTY as double precision) / I.DIVISOR) as Numeric(15,3)) as QTTY

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = I.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        Inner join PARTIES  PRT on PRT.PART_ID=I.PART_ID
        inner join PARTNERS PRTN on PRTN.PARTNER_ID=PRT.PARTNER_ID
        left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1
        left outer join MEDPROPS MP on MP.PROP_ID = 16 and
              MP.MED_ID = ST.MED_ID
        left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and
              MPP.MED_ID = ST.MED_ID
where ST.DEP_ID in (&SDEPS) and
      ST.QTTY > 0 and I.GOOD and
      datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) >= :MONTH_SROKGODN
      &EXCLUDEPROPS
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

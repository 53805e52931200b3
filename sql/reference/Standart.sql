-- The statement this target sent before its faster form in sql/Standart.sql; kept to compare
-- against (the equivalence test runs both). The program never sends it: only sql/*.sql
-- is compiled in.

-- name: qrStandart
select MED.MED_ID,
       MED.MED_NAME,
       V.VENDOR_NAME,
       C.COUNTRY_NAME,
       coalesce(I.IVBARCODE, MED.VBARCODE) as VENDORBARCODE,
       I.VALID_DATE,
       MK.KIND_NAME,
       TK.TK_NAME,
       TKR.TK_NAME as TKR_NAME,

       min(MPP.VAL_NUM) as PPRICE,
       min(minvalue(coalesce(&FD_LINES PRD.DPRICE &FD_BRD, I.RPRICE), I.RPRICE)) as PRICE,
       cast(sum(cast(ST.QTTY as double precision) / I.DIVISOR) as Numeric(15,3)) as QTTY

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = I.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID
        inner join MEDKIND MK on MK.KIND_ID = MED.KIND_ID
        left outer join TRADEKIND TK on TK.TK_ID = MED.TK_ID
        left outer join TRADEKIND TKR on TKR.TK_ID = MED.TKR_ID
        left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1
        left outer join MEDPROPS MP on MP.PROP_ID = 16 and
              MP.MED_ID = ST.MED_ID
        left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and
              MPP.MED_ID = ST.MED_ID
where ST.DEP_ID in (&SDEPS) and
      ST.QTTY > 0 and
      I.GOOD and
      datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) >= :MONTH_SROKGODN
      &EXCLUDEPROPS
group by 1,2,3,4,5,6,7,8,9

union

select MED.MED_ID,
       MED.MED_NAME,
       V.VENDOR_NAME,
       C.COUNTRY_NAME,
       MED.VBARCODE as VENDORBARCODE,
       CP.VALID_DATE,
       MK.KIND_NAME,
       TK.TK_NAME,
       TKR.TK_NAME as TKR_NAME,

       min(MPP.VAL_NUM) as PPRICE,
       min(CP.RPRICE) as PRICE
       &PZAK

from CLI_PRICE CP
        inner join medicine med on med.med_id=CP.MED_ID
        inner join vendor v on v.vendor_id=med.vendor_id
        inner join country c on c.country_id=med.country_id
        inner join MEDKIND mk on mk.kind_id=med.kind_id
        left outer join TRADEKIND TK on TK.TK_ID = MED.TK_ID
        left outer join TRADEKIND TKR on TKR.TK_ID = MED.TKR_ID
-- include: preorder_own_stock_absent
                       ST1.DEP_ID in (&SDEPS))))
      &EXCLUDEPROPSZ
      &SUPPLIERLIST
      &USEPZAK
group by 1,2 ,3,4,5,6,7,8,9
order by 1
;

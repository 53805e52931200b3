-- Query texts of the target Standart. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- One aggregate over the lots of the departments, as before, but driven from
-- the stock and grouped by the product id, its barcode and the expiry date;
-- the names join after it. They are functions of the product id (MED_ID,
-- VENDOR_ID, COUNTRY_ID, KIND_ID, TK_ID are keys), an inner join that drops a
-- lot drops its whole group, so the groups, their MINs and their SUMs are
-- those of grouping the lots by the names. Driven from the stock, a group
-- adds its lots in another order than the original's plan does: other last
-- binary digits at most, which NUMERIC(15,3) hides unless the sum falls on a
-- half-thousandth, which takes a pack size divisible by 80. The UNION sorts
-- its rows, so their order is that of the original. "ST.IID + 0" leaves
-- the engine no index for ST.IID, so that it reads the stock of the
-- departments once instead of every lot with a probe per department.
-- name: qrStandart
select MED.MED_ID,
       MED.MED_NAME,
       V.VENDOR_NAME,
       C.COUNTRY_NAME,
       G.VENDORBARCODE,
       G.VALID_DATE,
       MK.KIND_NAME,
       TK.TK_NAME,
       TKR.TK_NAME as TKR_NAME,

       G.PPRICE,
       G.PRICE,
       G.QTTY

from (select MED.MED_ID,
             coalesce(I.IVBARCODE, MED.VBARCODE) as VENDORBARCODE,
             I.VALID_DATE,
             min(MPP.VAL_NUM) as PPRICE,
             min(minvalue(coalesce(&FD_LINES PRD.DPRICE &FD_BRD, I.RPRICE), I.RPRICE)) as PRICE,
             cast(sum(cast(ST.QTTY as double precision) / I.DIVISOR) as Numeric(15,3)) as QTTY
      from STOCK ST
              inner join ITEMS I on I.IID = ST.IID + 0
              inner join MEDICINE MED on MED.MED_ID = I.MED_ID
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
      group by 1, 2, 3) G
        inner join MEDICINE MED on MED.MED_ID = G.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID
        inner join MEDKIND MK on MK.KIND_ID = MED.KIND_ID
        left outer join TRADEKIND TK on TK.TK_ID = MED.TK_ID
        left outer join TRADEKIND TKR on TKR.TK_ID = MED.TKR_ID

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

-- The statement this target sent before its faster form in sql/2Gis.sql; kept to compare
-- against (the equivalence test runs both). The program never sends it: only sql/*.sql
-- is compiled in.

-- name: qr2Gis
select DEP.NODE_ID,
       N.NODE_NAME,
       N.FADDR,
       MED.MED_NAME,
       V.VENDOR_NAME
       &PRICE

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = I.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join DEPARTMENT DEP on DEP.DEP_ID = ST.DEP_ID
        inner join NODES N on N.NODE_ID = DEP.NODE_ID
        &FPRICE
where ST.QTTY > 0 and I.GOOD
      &SDEPS
      &EXCLUDEPROPS
group by 1, 2, 3, 4, 5 
order by 1, 2, 4, 5   
;

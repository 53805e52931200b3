-- Query texts of the target 2Gis. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- The lowest price per node and product name with vendor. The lots are first
-- reduced to one row per node and product id (G), from the stock, the lots
-- and the departments, and only then joined to the names, functions of the ids
-- (NODE_ID, MED_ID and VENDOR_ID are keys), an inner join that drops a lot
-- drops its whole group, and the only aggregate is MIN, whose minimum of
-- minimums is the minimum, so the rows are those of grouping every lot by the
-- names (sql/reference/2Gis.sql). They are unique in the columns of the order.
-- name: qr2Gis
select G.NODE_ID,
       N.NODE_NAME,
       N.FADDR,
       MED.MED_NAME,
       V.VENDOR_NAME,
       min(G.RPRICE) as RPRICE
from (select DEP.NODE_ID,
             I.MED_ID
             &PRICE
      from STOCK ST
              inner join ITEMS I on I.IID = ST.IID
              inner join DEPARTMENT DEP on DEP.DEP_ID = ST.DEP_ID
              &FPRICE
      where ST.QTTY > 0 and I.GOOD
            &SDEPS
            &EXCLUDEPROPS
      group by DEP.NODE_ID, I.MED_ID) G
        inner join NODES N on N.NODE_ID = G.NODE_ID
        inner join MEDICINE MED on MED.MED_ID = G.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
group by 1, 2, 3, 4, 5
order by 1, 2, 4, 5
;

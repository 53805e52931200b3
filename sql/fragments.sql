-- Blocks several query texts share; a text takes one in by a line "-- include: <name>".

-- The offers of the preorder price lists (their special price) for products
-- none of the departments holds in stock; the line after it names the departments.
-- name: preorder_own_stock_absent
        left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and
              MPP.MED_ID = CP.MED_ID
        &SUPPLIERLIST_FROM
where CP.SHORT_VALID = 0 and
      CP.PLQTTY > (select ORDER_NO_BEST_QTTY
                   from ORGANIZATION) and
      (MPP.VAL_NUM is null or (MPP.VAL_NUM is not null and
      not exists(select ST1.IID
                 from STOCK ST1
                 where ST1.MED_ID = CP.MED_ID and
                       ST1.QTTY > 0 and
;

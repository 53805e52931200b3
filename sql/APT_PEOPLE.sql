-- Query texts of the target APT_PEOPLE. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrAPT_PEOPLE
select MED.MED_NAME as NAMETMC,
       null as "ORDER",
       INM.INTER_NAME as MNN,
       N.NODE_NAME as NAMEPODR,
       iif(MP30.MED_ID is null, 1, 0) ISRECEPT,
       PHGR.PHARM_NAME as FARMGROUP,
       null as MEASURE,
       null as DELUPAK,
       null as TORG3,
       iif(MP16.MED_ID is null, 0, 1) as ISLIFE,
       MK.KIND_NAME as "GROUP",
       MED.MED_ID as CODTMC,
       V.VENDOR_NAME as FACTORY,
       TK.TK_NAME as CATEGORY,
       I.VALID_DATE as DATEVALID,
       null as "BRAND",
       null as PRICEDELI,
       MED.VBARCODE as SCANCOD,
       cast(sum(cast(ST.QTTY as double precision) / I.DIVISOR) as integer) as OST,
       max(I.RPRICE) as PRICE

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join MEDKIND MK on MK.KIND_ID = MED.KIND_ID
        inner join DEPARTMENT DEP on DEP.DEP_ID = ST.DEP_ID
        inner join NODES N on N.NODE_ID = DEP.NODE_ID
        left outer join INTERNAMES INM on INM.INTER_ID = MED.INTER_ID        
        left outer join MEDPROPS MP30 on MP30.PROP_ID = 30 and
              MP30.MED_ID = ST.MED_ID
        left outer join PHARMGROUP PHGR on PHGR.PHARM_ID = MED.PHARM_ID
        left outer join MEDPROPS MP16 on MP16.PROP_ID = 16 and
              MP16.MED_ID = ST.MED_ID
        left outer join TRADEKIND TK on TK.TK_ID = MED.TK_ID

where ST.QTTY > 0 and I.GOOD
      &SDEPS
      &EXCLUDEPROPS
      and datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN
group by 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18  
;

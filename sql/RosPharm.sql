-- Query texts of the target RosPharm. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrRosPharm
select MED.MED_ID as CODE,
       MED.MED_NAME as NAME,
       V.VENDOR_NAME as VENDOR_NAME,       
       C.COUNTRY_NAME as COUNTRY_NAME,
       cast(sum(ST.QTTY * 1E0 / I.DIVISOR) as Numeric(15,3))  as QTTY,       
       cast(min(MPP.VAL_NUM)  as Numeric(15,2))  as PPRICE,              
       cast(min(minvalue(coalesce(&FD_LINES I.RPRICE &FD_BRD, I.RPRICE), I.RPRICE)) as Numeric(15,2)) as PRICE

from STOCK ST
       inner join ITEMS I on I.IID = ST.IID
       inner join MEDICINE MED on MED.MED_ID = I.MED_ID
       inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
       inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID
       left outer join MEDPROPS MP on MP.PROP_ID = 16 and
         MP.MED_ID = ST.MED_ID       
      left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and
         MPP.MED_ID = ST.MED_ID       
where ST.QTTY > 0 and I.GOOD
       &SDEPS
       &INCLUDEPROPS
       &EXCLUDEPROPS
group by 1,2,3,4  
;

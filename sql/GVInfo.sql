-- Query texts of the target GVInfo. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrGVInfo
select MED.MED_NAME,
       I.SERIA,
       V.VENDOR_NAME,
       MP.VAL_NUM as REG_PRICE,
       I.VPRICE as VPRICE,
       I.RPRICE as RPRICE,
       GV.RATE as REG_RATE,
       cast(MP.VAL_NUM * (1 + GV.SRATE / 100) * 1.1 + MP.VAL_NUM * GV.RATE / 100 as numeric(15,2)) as MAXPRICE_VMN

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = I.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join MEDPROPS MP on MP.MED_ID = I.MED_ID and
              MP.PROP_ID = 5
        inner join PR_GET_GV_RATES(:GV_REGION_ID, null, MP.VAL_NUM) as GV on 1 = 1
where ST.QTTY > 0 and I.GOOD
      &SDEPS
Order by 1,6
;

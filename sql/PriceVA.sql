-- Query texts of the target PriceVA. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrPriceVA
select MED.MED_ID,
       MED.MED_NAME,
       I.RPRICE,
       MPPRICE.VAL_NUM as SPCPRICE,
       cast(ST.QTTY * 1E0 / I.DIVISOR as numeric(15,2)) as QTTY,
       V.VENDOR_NAME,
       C.COUNTRY_NAME,
       I.IVBARCODE,
       iif(MP61.MED_ID is not null, 1, 0) as RECEPTREQ,
       MPGRP.VAL_STR as CODEGRP

from STOCK ST
        inner join ITEMS I on I.IID = ST.IID
        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID
        left outer join MEDPROPS MP61 on MP61.MED_ID = ST.MED_ID and -- Отпуск по рецепту
              MP61.PROP_ID = 61
        left outer join MEDPROPS MPGRP on MPGRP.MED_ID = ST.MED_ID and
              MPGRP.PROP_ID = :PROPGRP
        left outer join MEDPROPS MPPRICE on MPPRICE.MED_ID = ST.MED_ID and
              MPPRICE.PROP_ID = :PROPPRICE
where ST.QTTY > 0
      and I.GOOD
      and ST.DEP_ID in (&SDEPS)
      &EXCLUDEPROPS
      and datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN
;

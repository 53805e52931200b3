-- Query texts of the target PoAptekam. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrPoAptekam
with STMED
as (select MED.MED_ID,
           MED.MED_NAME,
           V.VENDOR_NAME,
           MED.VBARCODE as VBARCODE,
           max(EM4.EXT_CODE) as CODESIA,
           max(EM3.EXT_CODE) as CODEPROTEK,
           max(EM53.EXT_CODE) as CODEKATREN

    from STOCK ST
            inner join MEDICINE MED on MED.MED_ID = ST.MED_ID
            inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
            left outer join EXT_MEDICINE EM4 on EM4.CODETYPE = 4 and
                  EM4.MED_ID = MED.MED_ID
            left outer join EXT_MEDICINE EM3 on EM3.CODETYPE = 3 and
                  EM3.MED_ID = MED.MED_ID
            left outer join EXT_MEDICINE EM53 on EM53.CODETYPE = 53 and
                  EM53.MED_ID = MED.MED_ID

    where ST.QTTY>0
    &SDEPS
    group by MED.MED_ID, MED.MED_NAME, V.VENDOR_NAME, MED.VBARCODE)

select DEP.NODE_ID as PHARMA,
       STMED.MED_ID as CODE,
       STMED.MED_NAME as NAME,
       STMED.VENDOR_NAME as MAKER,
       coalesce(I.IVBARCODE, STMED.VBARCODE) as CODEBAR,
       STMED.CODESIA,
       STMED.CODEPROTEK,
       STMED.CODEKATREN,

       sum(ST.QTTY * 1E0 / I.DIVISOR) as KOLVO,
       cast(min(MPP.VAL_NUM) as numeric(15,2)) as PPRICE,
       cast(min(I.RPRICE) as Numeric(15,2)) as PRICE

from STOCK ST
        inner join DEPARTMENT DEP on DEP.DEP_ID=ST.DEP_ID
        inner join ITEMS I on I.IID = ST.IID
        inner join STMED on STMED.MED_ID = ST.MED_ID
        left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and
              MPP.MED_ID = ST.MED_ID
        left outer join MEDPROPS MP on MP.PROP_ID = 16 and
              MP.MED_ID = ST.MED_ID
where ST.QTTY > 0 and  I.GOOD and
      datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN
      &SDEPS
      &EXCLUDEPROPS
group by 1, 2, 3, 4, 5, 6, 7, 8
order by 1, 2
;

-- name: qrNodeList
select N.NODE_ID,
       N.NODE_NAME,
       N.FADDR,
       max((select max(CLOSEDATE)
            from DOCS
            where DEP_ID = DEP.DEP_ID)) as LASTDT
from DEPARTMENT DEP
        inner join NODES N on N.NODE_ID = DEP.NODE_ID
where DEP.DEP_ID in (&SDEPS)
group by 1, 2, 3

;

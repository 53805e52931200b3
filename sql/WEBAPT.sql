-- Query texts of the target WEBAPT. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrWebApt
select null as IID,
       MED.MED_ID,
       MED.MED_NAME,
       V.VENDOR_NAME,
       C.COUNTRY_NAME,
       MK.KIND_ID,
       MK.KIND_NAME,
       MED.VBARCODE,
       cast(null as numeric(15,2)) as RPRICE,
       cast(null as numeric(15,2)) as DPRICE,
       null as QTTY,
       1 as PREPAY_ENABLE,
       N.INTER_ID,
       N.INTER_NAME,
       F.PHARM_ID,
       F.PHARM_NAME,
       iif(NRC.PROP_ID is null, 0, 1) as IS_NARC,
       T.TK_ID,
       T.TK_NAME,
       TR.TK_ID as TKR_ID,
       TR.TK_NAME as TKR_NAME,
       MED.ANALOG_ID,
       CP.VALID_DATE,
       null as NDS,
       null as GTD,
       CP.REGION_CODE,
       min(MPP.VAL_NUM) as PPRICE,
       min(CP.RPRICE) as PRICE

       &PZAK as RQTTY
from CLI_PRICE CP
        inner join MEDICINE MED on MED.MED_ID = CP.MED_ID
        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID
        inner join MEDKIND MK on MK.KIND_ID = MED.KIND_ID
        left outer join INTERNAMES N on N.INTER_ID = MED.INTER_ID
        left outer join PHARMGROUP F on F.PHARM_ID = MED.PHARM_ID
        left outer join TRADEKIND T on T.TK_ID = MED.TK_ID
        left outer join TRADEKIND TR on TR.TK_ID = T.ROOT_ID
        left outer join MEDPROPS NRC on NRC.MED_ID = MED.MED_ID and
              NRC.PROP_ID = 17 /* нарк */
        left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and
              MPP.MED_ID = CP.MED_ID &SUPPLIERLIST_FROM
where CP.SHORT_VALID = 0 and
      CP.PLQTTY > (select ORDER_NO_BEST_QTTY
                   from ORGANIZATION)
      &EXCLUDEPROPSZ
      &SUPPLIERLIST
group by 2, 3, 4, 5, 6, 7, 8, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 26
order by 5 desc
;

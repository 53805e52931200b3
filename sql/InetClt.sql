-- Query texts of the target InetClt. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrInetClt
select MED.MED_ID as CODE,
       MED.MED_NAME as NAME,
       V.VENDOR_NAME as VENDOR_NAM,
       C.COUNTRY_NAME as COUNTRYNAM,
       MK.KIND_NAME as KINDNAME,
       INM.INTER_NAME as MNN,
       PHGR.PHARM_NAME as PHARMNAME,
       I.IID as IID,
       coalesce(I.IVBARCODE, MED.VBARCODE) as VENDORBARC,
       DEP.DEP_NAME as DEPNAME,
       I.SERT_NUM,
       I.VALID_DATE,
       I.SALLPRICE as SPRICE,
       I.RATE as RATE,
       I.RPRICE,
       ST.QTTY * 1E0 / I.DIVISOR as QTTY,
       iif(MP16.MED_ID is null, 0, 1) as JV,
       MP44.VAL_NUM as MAXSALE,
       BR.BRAND_NAME as BRAND,
       iif(MP2002.MED_ID is null, 'Нет', 'Да') as UK,
       P.DPRICE,
       I.PART_ID,
       coalesce(MOTP.VAL_NUM,0) as MAX_OTP
from STOCK ST
       inner join ITEMS I on I.IID = ST.IID
       inner join MEDICINE MED on MED.MED_ID = I.MED_ID
       inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
       inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID
       inner join MEDKIND MK on MK.KIND_ID = MED.KIND_ID
       inner join DEPARTMENT DEP on DEP.DEP_ID = ST.DEP_ID
       left outer join INTERNAMES INM on INM.INTER_ID = MED.INTER_ID
       left outer join PHARMGROUP PHGR on PHGR.PHARM_ID = MED.PHARM_ID
       left outer join BRAND BR on BR.BRAND_ID = MED.BRAND_ID
       left outer join MEDPROPS MP16 on MP16.PROP_ID = 16 and
             MP16.MED_ID = ST.MED_ID
       left outer join MEDPROPS MP44 on MP44.PROP_ID = 44 and
             MP44.MED_ID = ST.MED_ID
       left outer join MEDPROPS MP2002 on MP2002.PROP_ID = 2002 and
             MP2002.MED_ID = ST.MED_ID
       left outer join MEDPROPS MOTP on MOTP.MED_ID = ST.MED_ID and
             MOTP.PROP_ID = 44 /* Макс. отпуск в одни руки */                   
       left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) P on 1 = 1       
where ST.QTTY > 0   and    I.GOOD 
       &SDEPS
       &INCLUDEPROPS
       &EXCLUDEPROPS
order by 1  
;

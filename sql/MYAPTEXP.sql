-- Query texts of the target MYAPTEXP. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrMyAptExpProps
select MED.MED_ID,
       MED.MED_NAME,
       P.PROP_ID,
       P.PROP_NAME,
       MP.VAL_NUM,       
       iif(P.PROPTYPE = 3, MP.VAL_STR,
         iif(P.PROPTYPE = 4 and MP.VAL_DATE is not null,FDT(MP.VAL_DATE,'dd.mm.yyyy'), ''))as VAL_STR,
       iif(P.PROPTYPE = 1, 1, 0) as VAL_BOOL
from MEDPROPS MP
        inner join PROPS P on P.PROP_ID = MP.PROP_ID
        inner join MEDICINE MED on MED.MED_ID = MP.MED_ID
order by 2, 3

;

-- name: qrMyAptExpPrice
select PL.SUPPLIER_ID,
       PRT.PARTNER_NAME,
       PLI.MED_ID,
       EM.EMED_NAME,
       PLI.EXT_CODE,
       PLPR.PRICE,
       coalesce(PE.EPRICE,PLPR.PRICE) as CLEAR_PRICE,
       PLI.QTTY,
       PLI.MINQTTY,
       FDT(PL.PLDATE, 'dd.mm.yyyy') as PLDATE,
       coalesce(V.VENDOR_NAME, EM.EVENDOR_NAME) as VND_NAME,
       FDT(PLI.VALID_DATE, 'dd.mm.yyyy') as VALID_DATE

from PLIST PL
        inner join PLITEM PLI on PLI.PLID = PL.PLID
        inner join PARTNERS PRT on PRT.PARTNER_ID = PL.SUPPLIER_ID
        inner join EXT_MEDICINE EM on EM.CODETYPE = PL.CODETYPE and
              EM.EXT_CODE = PLI.EXT_CODE
        inner join PLPRICES PLPR on PLPR.PLID = PL.PLID and
              PLPR.NUM = PLI.NUM and
              PLPR.PAYTYPE = PL.PAYTYPE
        inner join PR_PLIST_EPRICE(PL.PLID, PLI.NUM, null, null) PE on 1 = 1
        left outer join MEDICINE MED on MED.MED_ID = PLI.MED_ID
        left outer join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID

where PL.ISACTIVE = 1
order by PL.SUPPLIER_ID, PLI.MED_ID  
;

-- name: qrMyAptExpOrders
select F.FIRM_NAME,
       OI.EXT_CODE,
       OI.MED_ID,
       MED.MED_NAME,
       V.VENDOR_NAME,
       OI.QTTY,
       OI.PRICE,
       OI.QTTY * OI.PRICE as SSUM,
       FDT(O.ORDERDATE, 'dd.mm.yyyy') as ODATE,
       DEP.DEP_NAME,
       P.PARTNER_NAME
from ORDERS O
        inner join ORDERITEM OI on OI.ORDER_ID = O.ORDER_ID
        inner join DEPARTMENT DEP on DEP.DEP_ID = O.DEP_ID
        inner join FIRMS F on F.FIRM_ID = DEP.FIRM_ID
        inner join MEDICINE MED on MED.MED_ID = OI.MED_ID
        inner join PARTNERS P on P.PARTNER_ID = O.SUPPLIER_ID
        left outer join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
where O.ORDERTYPE = 3 
      &SDEPS
      &CLOSEDATE   
;

-- name: qrMyAptExpAP
select DEP.DEP_NAME,
       A.MED_ID,
       MED.MED_NAME,
       INM.INTER_NAME,
       V.VENDOR_NAME,
       MK.KIND_NAME,
       PH.PHARM_NAME,
       A.STATUS,
       FDT(A.CHANGEDATE, 'dd.mm.yyyy') as STSTUS_DATE,
       A.comment,
       A.SPEED,
       A.QMIN,
       A.QMAX,
       FDT(A.QDATE, 'dd.mm.yyyy') as Q_DATE,
       A.STOCK_QTTY,
       A.STOCK_SSUM,
       A.SPRICE,
       A.DAYS_ALL,
       A.DAYS_DEF,
       A.DAYS_SALE,
       A.SALE_QTTY,
       A.SALE_SSUM,
       A.QMIN_MIN
from ASSORT A
        inner join DEPGROUP DG on DG.DGROUP_ID = A.DGROUP_ID
        inner join DEPARTMENT DEP on DEP.DEP_ID=DG.DEP_ID
        inner join MEDICINE MED on MED.MED_ID = A.MED_ID
        left outer join INTERNAMES INM on INM.INTER_ID = MED.INTER_ID
        left outer join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID
        left outer join MEDKIND MK on MK.KIND_ID = MED.KIND_ID
        left outer join PHARMGROUP PH on PH.PHARM_ID = MED.PHARM_ID
where 1 = 1 
      &SDEPS
order by DG.DEP_ID, A.MED_ID  
;

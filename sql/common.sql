-- Query texts of the shared queries. Each text follows its "-- name:" line, exactly as sent
-- (macros &NAME and parameters :NAME included) up to the line holding only ";".

-- name: qrGetNode
select ND.NODE_ID,
       ND.NODE_NAME
from DEPARTMENT DEP
        inner join NODES ND on ND.NODE_ID = DEP.NODE_ID
where DEP.DEP_ID = :DEP_ID   
;

-- name: qrPref
select SYSVERNO,
       PRED_ID,
       NODE_ID,
       GV_REGION_ID
from ORGANIZATION  
;

-- name: qrPred
select sysverno from organization
;

-- name: qrExe
select e.*
from UPD_EXE e
where Upper(e.EXE_NAME) = :exe_name
;

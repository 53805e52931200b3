#!/usr/bin/env bash
# Build a pharmacy database of a chosen size with generated, deterministic
# data (the same arguments always give the same rows, apart from dates that
# follow the day of generation), for the demo and for timing the exports.
#
#   make-sample-db.sh DBPATH [--departments N] [--products N] [--lots N]
#                            [--embedded | --server]
#
#   --departments  departments, four to a pharmacy node (default 20)
#   --products     products (default 20000)
#   --lots         lots, each held by one department: the number of STOCK
#                  rows (default 1000000)
#   --embedded     open DBPATH with the embedded engine, no server (default;
#                  the file belongs to the user running the script)
#   --server       create DBPATH through the server of scripts/firebird.sh;
#                  the path must be writable by the user firebird
#
# An existing Firebird database at DBPATH is dropped first; any other file
# there is left alone and the script stops. The rows are generated inside the
# server by EXECUTE BLOCK loops in one transaction.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps=20 products=20000 lots=1000000 mode=embedded db=

usage() { sed -n '2,20p' "$0" >&2; exit 2; }
die() { echo "make-sample-db.sh: $*" >&2; exit 1; }
count_arg() { [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || die "$1 needs a positive whole number"; }

while (($#)); do
  case $1 in
    --departments) count_arg "$1" "${2:-}"; deps=$2; shift ;;
    --products) count_arg "$1" "${2:-}"; products=$2; shift ;;
    --lots) count_arg "$1" "${2:-}"; lots=$2; shift ;;
    --embedded) mode=embedded ;;
    --server) mode=server ;;
    -h|--help) usage ;;
    -*) die "unknown option $1" ;;
    *) [[ -z $db ]] || usage; db=$1 ;;
  esac
  shift
done
[[ -n $db ]] || usage
((products <= 899999)) || die "--products above 899999 do not fit the six-digit drug codes"
db=$(realpath -m -- "$db")
command -v isql-fb >/dev/null || die "isql-fb is missing: run scripts/install-deps.sh"

if [[ $mode == server ]]; then
  eval "$("$ROOT/scripts/firebird.sh" env)"
  conn="$QEN_TEST_FB_SERVER/$QEN_TEST_FB_PORT:$db"
  export ISC_USER=$QEN_TEST_FB_USER ISC_PASSWORD=$QEN_TEST_FB_PASSWORD
else
  conn=$db
  mkdir -p -- "$(dirname -- "$db")"
  # The embedded engine needs no password; the owner is named SYSDBA.
  export ISC_USER=SYSDBA
  unset ISC_PASSWORD
fi

isql() { isql-fb -q -b -ch UTF8 "$@"; }

t0=$(date +%s.%N)
# shellcheck disable=SC2016 # rdb$database is a table name
if [[ -e $db ]] || { [[ $mode == server ]] && isql "$conn" <<<'select 1 from rdb$database;' >/dev/null 2>&1; }; then
  isql "$conn" <<<'drop database;' >/dev/null 2>&1 ||
    die "$db exists and is not a Firebird database that can be dropped"
fi
echo "creating $db ($mode): $deps departments, $products products, $lots lots" >&2
printf "create database '%s' page_size 16384 default character set WIN1251;\n" "$conn" | isql
# No synchronous writes while loading; they are switched back on at the end.
gfix -write async "$conn"
isql -i "$ROOT/tests/fixtures/schema.sql" "$conn"

nodes=$(((deps + 3) / 4))
parties=$(((lots + 199) / 200))
((parties <= 50000)) || parties=50000
t1=$(date +%s.%N)

sed -e "s/__DEPS__/$deps/g" -e "s/__NODES__/$nodes/g" -e "s/__PRODUCTS__/$products/g" \
    -e "s/__LOTS__/$lots/g" -e "s/__PARTIES__/$parties/g" <<'SQL' | isql "$conn"
set term ^ ;

/* Names, chain structure, suppliers. */
execute block as
declare i integer;
begin
  i = 1;
  while (i <= 12) do
  begin
    insert into COUNTRY (COUNTRY_ID, COUNTRY_NAME)
      values (:i, decode(:i, 1, 'Россия', 2, 'Германия', 3, 'Индия', 4, 'Франция', 5, 'Словения',
                             6, 'Венгрия', 7, 'Польша', 8, 'Израиль', 9, 'Китай', 10, 'США',
                             11, 'Великобритания', 'Швейцария'));
    i = i + 1;
  end
  i = 1;
  while (i <= 300) do
  begin
    insert into VENDOR (VENDOR_ID, VENDOR_NAME, COUNTRY_ID)
      values (:i, iif(mod(:i, 50) = 0, 'ОАО "Завод ' || :i || '"', 'Производитель ' || :i), mod(:i, 12) + 1);
    i = i + 1;
  end
  i = 1;
  while (i <= 8) do
  begin
    insert into MEDKIND (KIND_ID, KIND_NAME)
      values (:i, decode(:i, 1, 'Таблетки', 2, 'Капсулы', 3, 'Раствор', 4, 'Мазь', 5, 'Капли',
                             6, 'Сироп', 7, 'Порошок', 'Спрей'));
    i = i + 1;
  end
  i = 1;
  while (i <= 20) do
  begin
    insert into PHARMGROUP (PHARM_ID, PHARM_NAME) values (:i, 'Фармгруппа ' || :i);
    insert into TRADEKIND (TK_ID, TK_NAME, ROOT_ID)
      values (:i, iif(:i <= 4, 'Раздел ' || :i, 'Вид ' || :i), iif(:i <= 4, null, mod(:i, 4) + 1));
    insert into BRAND (BRAND_ID, BRAND_NAME) values (:i, 'Бренд ' || :i);
    i = i + 1;
  end
  i = 1;
  while (i <= 500) do
  begin
    insert into INTERNAMES (INTER_ID, INTER_NAME) values (:i, 'МНН ' || :i);
    i = i + 1;
  end

  i = 1;
  while (i <= __NODES__) do
  begin
    insert into NODES (NODE_ID, NODE_NAME, FADDR)
      values (:i, 'Аптека №' || :i, 'г. Москва, ул. Примерная, ' || :i);
    i = i + 1;
  end
  insert into FIRMS (FIRM_ID, FIRM_NAME) values (1, 'ООО "Здоровье"');
  insert into FIRMS (FIRM_ID, FIRM_NAME) values (2, 'ООО "Аптеки города"');
  i = 1;
  while (i <= __DEPS__) do
  begin
    insert into DEPARTMENT (DEP_ID, DEP_NAME, NODE_ID, FIRM_ID)
      values (:i, 'Аптека №' || ((:i - 1) / 4 + 1) || ', отдел ' || (mod(:i - 1, 4) + 1),
              (:i - 1) / 4 + 1, mod(:i, 2) + 1);
    insert into DEPGROUP (DGROUP_ID, DGROUP_NAME, DEP_ID) values (:i, 'Группа ' || :i, :i);
    i = i + 1;
  end
  insert into ORGANIZATION (SYSVERNO, PRED_ID, NODE_ID, NODE_NAME, GV_REGION_ID, ORDER_NO_BEST_QTTY)
    values (2024, 3, 1, 'Аптека №1', 77, 0);
  insert into GV_RATE (REGION_ID, PRICE_FROM, PRICE_TO, RATE, SRATE) values (77, null, 50.00, 25, 20);
  insert into GV_RATE (REGION_ID, PRICE_FROM, PRICE_TO, RATE, SRATE) values (77, 50.00, 500.00, 20, 15);
  insert into GV_RATE (REGION_ID, PRICE_FROM, PRICE_TO, RATE, SRATE) values (77, 500.00, null, 15, 10);

  i = 1;
  while (i <= 10) do
  begin
    insert into PARTNERS (PARTNER_ID, PARTNER_NAME, REG_CODE)
      values (:i, 'Поставщик ' || :i, iif(mod(:i, 2) = 0, null, '77' || lpad(:i, 8, '0')));
    i = i + 1;
  end
  i = 1;
  while (i <= __PARTIES__) do
  begin
    insert into PARTIES (PART_ID, PARTNER_ID, DEP_ID, DOCDATE, INVOICE_NUM, INVOICE_DATE, FACTURA_NUM)
      values (:i, mod(:i, 10) + 1, mod(:i, __DEPS__) + 1, current_date - mod(:i * 7, 365),
              'Н-' || :i, current_date - mod(:i * 7, 365), iif(mod(:i, 3) = 0, null, 'СФ-' || :i));
    i = i + 1;
  end

  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (5, 'Цена гос.реестра', 2);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (16, 'ЖНВЛП', 1);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (17, 'Наркотическое', 1);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (20, 'Выгружать на сайт', 1);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (21, 'Картинка', 3);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (30, 'Без рецепта', 1);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (44, 'Макс. отпуск в одни руки', 2);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (50, 'Спеццена', 2);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (61, 'Отпуск по рецепту', 1);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (62, 'Группа для отчетов', 3);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (63, 'Цена для ЦВА', 2);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (70, 'Не выгружать', 1);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (80, 'Дата регистрации', 4);
  insert into PROPS (PROP_ID, PROP_NAME, PROPTYPE) values (2002, 'Участник УК', 1);
end^

/* Products with their properties, codes and discounts. */
execute block as
declare m integer;
declare price numeric(15,2);
begin
  m = 1;
  while (m <= __PRODUCTS__) do
  begin
    insert into MEDICINE (MED_ID, MED_NAME, VENDOR_ID, COUNTRY_ID, KIND_ID, PHARM_ID, INTER_ID,
                          TK_ID, TKR_ID, BRAND_ID, ANALOG_ID, VBARCODE, ISGROUP)
      values (:m,
        decode(mod(:m, 20), 0, 'Амокси', 1, 'Бета', 2, 'Вита', 3, 'Гепа', 4, 'Дерма', 5, 'Кардио',
               6, 'Лора', 7, 'Мега', 8, 'Нейро', 9, 'Окси', 10, 'Панто', 11, 'Рино', 12, 'Сана',
               13, 'Тера', 14, 'Урсо', 15, 'Фено', 16, 'Цефа', 17, 'Эко', 18, 'Юни', 'Аква')
        || decode(mod(:m / 20, 10), 0, 'мин', 1, 'флекс', 2, 'вит', 3, 'сан', 4, 'форте', 5, 'зол',
                  6, 'цин', 7, 'лар', 8, 'прил', 'тен')
        || iif(mod(:m, 997) = 0, '; ', ' ')
        || iif(mod(:m, 991) = 0, '"Экстра" ', '')
        || decode(mod(:m, 8), 0, 'таб. п/о', 1, 'капс.', 2, 'р-р д/ин.', 3, 'мазь', 4, 'капли',
                  5, 'сироп', 6, 'пор.', 'спрей')
        || ' ' || ((mod(:m * 7, 50) + 1) * 10) || 'мг №' || ((mod(:m, 6) + 1) * 10) || ' (' || :m || ')',
        mod(:m * 13, 300) + 1, mod(:m, 12) + 1, mod(:m, 8) + 1,
        iif(mod(:m, 5) = 0, null, mod(:m, 20) + 1), iif(mod(:m, 3) = 0, null, mod(:m, 500) + 1),
        mod(:m, 16) + 5, mod(:m, 4) + 1, iif(mod(:m, 7) = 0, mod(:m, 20) + 1, null),
        iif(mod(:m, 9) = 0, :m - 1, null),
        iif(mod(:m, 10) = 0, null, '460' || lpad(:m, 10, '0')), 0);

    insert into EXT_MED_MULTI (MED_ID, CODETYPE, EXT_CODE) values (:m, -2, 100000 + :m);
    if (mod(:m, 2) = 0) then insert into EXT_MED_MULTI (MED_ID, CODETYPE, EXT_CODE) values (:m, -3, 100000 + :m);
    if (mod(:m, 3) = 0) then insert into EXT_MED_MULTI (MED_ID, CODETYPE, EXT_CODE) values (:m, -7, 700000 + :m);
    if (mod(:m, 4) = 0) then insert into EXT_MED_MULTI (MED_ID, CODETYPE, EXT_CODE) values (:m, -13, 1300000 + :m);
    if (mod(:m, 2) = 1) then insert into EXT_MEDICINE (CODETYPE, EXT_CODE, MED_ID, EMED_NAME) values (5059, 5059000 + :m, :m, 'Код ЛекОнЛайн ' || :m);
    if (mod(:m, 3) = 1) then insert into EXT_MEDICINE (CODETYPE, EXT_CODE, MED_ID, EMED_NAME) values (999, 9990000 + :m, :m, 'Код RusApteka ' || :m);
    if (mod(:m, 5) <> 0) then
    begin
      insert into EXT_MEDICINE (CODETYPE, EXT_CODE, MED_ID, EMED_NAME) values (3, 3000000 + :m, :m, 'Протек ' || :m);
      insert into EXT_MEDICINE (CODETYPE, EXT_CODE, MED_ID, EMED_NAME) values (4, 4000000 + :m, :m, 'СИА ' || :m);
      insert into EXT_MEDICINE (CODETYPE, EXT_CODE, MED_ID, EMED_NAME) values (53, 5300000 + :m, :m, 'Катрен ' || :m);
    end

    price = 20 + mod(:m * 37, 1980);
    if (mod(:m, 7) = 0) then
    begin
      insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 16, 1);
      insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 5, cast(:price * 0.8 as numeric(15,2)));
    end
    if (mod(:m, 3) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 30, 1);
    if (mod(:m, 10) = 0) then
    begin
      insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 20, 1);
      insert into MEDPROPS (MED_ID, PROP_ID, VAL_STR) values (:m, 21, 'img' || :m || '.jpg');
    end
    if (mod(:m, 20) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 44, mod(:m, 5) + 1);
    if (mod(:m, 50) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 50, cast(:price * 0.9 as numeric(15,2)));
    if (mod(:m, 6) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 61, 1);
    if (mod(:m, 8) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_STR) values (:m, 62, 'ГР-' || mod(:m, 30));
    if (mod(:m, 25) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 63, cast(:price * 0.95 as numeric(15,2)));
    if (mod(:m, 30) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 2002, 1);
    if (mod(:m, 40) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_DATE) values (:m, 80, date '2020-01-01' + mod(:m, 1000));
    if (mod(:m, 100) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 70, 1);
    if (mod(:m, 200) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 17, 1);

    if (mod(:m, 11) = 0) then
      insert into DIS_RULE (RULE_ID, MED_ID, DEP_ID, PCT) values (:m * 2, :m, null, 5 + mod(:m, 3) * 5);
    if (mod(:m, 13) = 0) then
      insert into DIS_RULE (RULE_ID, MED_ID, DEP_ID, PCT) values (:m * 2 + 1, :m, mod(:m, __DEPS__) + 1, 15);
    m = m + 1;
  end
end^

/* Lots and stock: lot i is product (i - 1) mod P + 1 in department
   ((i - 1) / P) mod D + 1, so every product reaches every department. */
execute block as
declare i integer;
declare m integer;
declare d integer;
declare q integer;
declare divisor integer;
declare price numeric(15,2);
begin
  i = 1;
  while (i <= __LOTS__) do
  begin
    m = mod(i - 1, __PRODUCTS__) + 1;
    d = mod((i - 1) / __PRODUCTS__, __DEPS__) + 1;
    divisor = iif(mod(m, 4) = 0, 10, 1);
    q = iif(mod(i, 97) = 0, 0, mod(i * 7, 50) + 1);
    price = 20 + mod(m * 37, 1980) + mod(i, 4) * 0.25;
    insert into ITEMS (IID, MED_ID, PART_ID, DIVISOR, RPRICE, SALLPRICE, SPRICE, VPRICE, NDS, AKCIZE,
                       RATE, REG_PRICE, VALID_DATE, IVBARCODE, SERIA, SERT_NUM, GTD, GTIN, GOOD, STATE)
      values (:i, :m, mod(:i - 1, __PARTIES__) + 1, :divisor, :price, :price * 0.77, :price * 0.7,
              :price * 0.6, 10, 0, 29.87, null,
              iif(mod(:i, 50) = 0, null, current_date + mod(:i * 13, 1500) - 60),
              iif(mod(:i, 3) = 0, null, '460' || lpad(:m, 10, '0')), 'S' || mod(:i * 31, 100000),
              'РОСС RU.' || mod(:i, 1000), null, null, mod(:i, 113) <> 0, 1);
    insert into STOCK (IID, DEP_ID, MED_ID, QTTY) values (:i, :d, :m, :q);
    i = i + 1;
  end
end^

/* Supplier price lists (list 3 inactive), orders, assortment, documents. */
execute block as
declare m integer;
declare pl integer;
declare price numeric(15,2);
declare n integer;
declare o integer;
declare d integer;
begin
  pl = 1;
  while (pl <= 3) do
  begin
    insert into PLIST (PLID, SUPPLIER_ID, PLDATE, ISACTIVE, PAYTYPE, CODETYPE, EPRICE_PCT)
      values (:pl, :pl, current_date - :pl, iif(:pl = 3, 0, 1), 1, 100 + :pl, iif(:pl = 1, 10, null));
    n = 0;
    m = 1;
    while (m <= __PRODUCTS__) do
    begin
      if (mod(m, pl + 2) = 0) then
      begin
        n = n + 1;
        price = 20 + mod(m * 37, 1980) - pl;
        insert into EXT_MEDICINE (CODETYPE, EXT_CODE, MED_ID, EMED_NAME, EVENDOR_NAME)
          values (100 + :pl, 1000000 * :pl + :m, :m, 'Товар поставщика ' || :pl || '-' || :m, 'Завод ' || mod(:m, 300));
        insert into PLITEM (PLID, NUM, MED_ID, EXT_CODE, QTTY, MINQTTY, VALID_DATE)
          values (:pl, :n, :m, 1000000 * :pl + :m, mod(:m, 50), 1, current_date + 400 + mod(:m, 300));
        insert into PLPRICES (PLID, NUM, PAYTYPE, PRICE) values (:pl, :n, 1, :price * 0.8);
        insert into CLI_PRICE (PLID, MED_ID, RPRICE, SPRICE, PLQTTY, VALID_DATE, SHORT_VALID, REGION_CODE)
          values (:pl, :m, :price, :price * 0.8, mod(:m, 50), current_date + 400 + mod(:m, 300),
                  iif(mod(:m, 17) = 0, 1, 0), 77);
      end
      m = m + 1;
    end
    pl = pl + 1;
  end

  d = 1;
  o = 0;
  while (d <= __DEPS__) do
  begin
    n = 1;
    while (n <= 20) do
    begin
      o = o + 1;
      insert into ORDERS (ORDER_ID, DEP_ID, SUPPLIER_ID, ORDERTYPE, ORDERDATE, CLOSEDATE)
        values (:o, :d, mod(:o, 10) + 1, iif(mod(:o, 4) = 0, 1, 3), current_date - mod(:o, 60),
                dateadd(hour, 10, cast(current_date - mod(:o, 60) as timestamp)));
      m = mod(:o * 37, __PRODUCTS__) + 1;
      while (m <= __PRODUCTS__ and m < mod(:o * 37, __PRODUCTS__) + 1 + 5 * 101) do
      begin
        insert into ORDERITEM (ORDER_ID, MED_ID, EXT_CODE, QTTY, PRICE)
          values (:o, :m, null, mod(:m, 9) + 1, 20 + mod(:m * 37, 1980));
        m = m + 101;
      end
      insert into DOCS (DOC_ID, DEP_ID, DOCTYPE, DOCDATE, CLOSEDATE)
        values (:o, :d, 1, current_date - mod(:o, 30), dateadd(hour, 18, cast(current_date - mod(:o, 30) as timestamp)));
      n = n + 1;
    end
    m = mod(d, 20) + 1;
    while (m <= __PRODUCTS__) do
    begin
      insert into ASSORT (DGROUP_ID, MED_ID, STATUS, CHANGEDATE, COMMENT, SPEED, QMIN, QMAX, QDATE,
                          STOCK_QTTY, STOCK_SSUM, SPRICE, DAYS_ALL, DAYS_DEF, DAYS_SALE, SALE_QTTY,
                          SALE_SSUM, QMIN_MIN)
        values (:d, :m, mod(:m, 3) + 1, current_date - mod(:m, 90), null, mod(:m, 30) + 0.5, mod(:m, 10),
                mod(:m, 10) + 20, null, mod(:m, 40), mod(:m, 40) * 10, 10, 90, mod(:m, 7), 90 - mod(:m, 7),
                mod(:m, 60), mod(:m, 60) * 10, 1);
      m = m + 20;
    end
    d = d + 1;
  end

  insert into FIXTURE_INFO (LOADED_ON, KIND) values (current_date, 'sample');
end^

set term ; ^
commit;
SQL

t2=$(date +%s.%N)
# Index statistics were taken on empty tables; refresh them for the planner.
isql "$conn" <<'SQL'
set term ^ ;
execute block as
declare name varchar(63);
begin
  for select trim(rdb$index_name) from rdb$indices
      where coalesce(rdb$system_flag, 0) = 0
      into :name
  do
    execute statement 'set statistics index ' || name;
end^
set term ; ^
commit;
SQL
gfix -write sync "$conn"
t3=$(date +%s.%N)

isql "$conn" <<'SQL' | sed -e 's/[[:space:]]*$//' -e '/^$/d' >&2
set heading off;
select 'rows: stock ' || (select count(*) from STOCK)
    || ', lots ' || (select count(*) from ITEMS)
    || ', products ' || (select count(*) from MEDICINE)
    || ', departments ' || (select count(*) from DEPARTMENT)
    || ', properties ' || (select count(*) from MEDPROPS)
    || ', codes ' || ((select count(*) from EXT_MED_MULTI) + (select count(*) from EXT_MEDICINE))
    || ', price-list lines ' || (select count(*) from CLI_PRICE)
    || ', order lines ' || (select count(*) from ORDERITEM)
  from rdb$database;
SQL
awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN {
  printf "time: %.1f s (schema %.1f s, data %.1f s, statistics %.1f s)\n", d - a, b - a, c - b, d - c }' >&2
echo "$db" >&2

# Builds the demo catalogue with vestrel-catalogue. Run with cmake -P and:
#   CATALOGUE  the vestrel-catalogue executable
#   IMAGE_TOOL the vestrel-demo-image executable
#   OUT_DIR    the demo folder (build/demo)
#   WORK_DIR   a scratch folder for the generated images
#   RULES      the demo version_control.ini
#   LANG_INI   data/lang.ini (copied when it exists)
#   RUNNER     what runs the two programs when they are built for another system (wine), if any
cmake_minimum_required(VERSION 3.22)

function(run)
  execute_process(COMMAND ${RUNNER} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "demo catalogue: ${ARGN} failed (${rc}): ${out}${err}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${OUT_DIR} ${WORK_DIR})
set(db ${OUT_DIR}/settings.db3)
file(REMOVE ${db} ${db}.tmp)
set(tmp ${db}.tmp)

run(${CATALOGUE} create --db ${tmp} --dbversion 2026.12-demo)
run(${CATALOGUE} add-family --db ${tmp} --title AIRPLANE_ESC_HV)
run(${CATALOGUE} add-family --db ${tmp} --title AIRPLANE)
run(${CATALOGUE} add-controller --db ${tmp} --family AIRPLANE_ESC_HV --name EMU-60A)
run(${CATALOGUE} add-controller --db ${tmp} --family AIRPLANE --name EMU-40A)

# key|family|controller|label|version|image format
set(releases
  "1|AIRPLANE_ESC_HV|EMU-60A|V1.00|1.00|bin"
  "2|AIRPLANE_ESC_HV|EMU-60A|V1.10|1.10|hex"
  "3|AIRPLANE_ESC_HV|EMU-60A|V2.00|2.00|bin"
  "4|AIRPLANE|EMU-40A|V1.00|1.00|bin"
  "5|AIRPLANE|EMU-40A|V2.10|2.10|bin"
  "6|AIRPLANE|EMU-40A|V2.20|2.20|hex"
  "7|AIRPLANE|EMU-40A|V3.00@|3.00|bin"
  "8|AIRPLANE|EMU-40A|V3.10|3.10|hex")
foreach(entry IN LISTS releases)
  string(REPLACE "|" ";" release "${entry}")
  list(GET release 0 key)
  list(GET release 1 family)
  list(GET release 2 controller)
  list(GET release 3 label)
  list(GET release 4 version)
  list(GET release 5 format)
  math(EXPR seed1 "${key} * 2")
  math(EXPR seed2 "${key} * 2 + 1")
  set(image1 ${WORK_DIR}/release${key}-image1.${format})
  set(image2 ${WORK_DIR}/release${key}-image2.${format})
  run(${IMAGE_TOOL} --out ${image1} --size 6144 --seed ${seed1} --format ${format})
  run(${IMAGE_TOOL} --out ${image2} --size 2048 --seed ${seed2} --format ${format})
  run(${CATALOGUE} add-release --db ${tmp} --family ${family} --controller ${controller}
      --label ${label} --version ${version} --image1 ${image1} --image2 ${image2} --key ${key})
endforeach()
run(${CATALOGUE} verify --db ${tmp})

file(RENAME ${tmp} ${db})
file(COPY_FILE ${RULES} ${OUT_DIR}/version_control.ini)
if(EXISTS ${LANG_INI})
  file(COPY_FILE ${LANG_INI} ${OUT_DIR}/lang.ini)
endif()

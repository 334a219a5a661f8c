# Runs meridell-simulate: usage, a site that sees no transit, and practice tables that
# meridell-report reads and fits to the true solar parallax.
function(run expected_code)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL expected_code)
    message(FATAL_ERROR "${ARGN}: exit ${code}, expected ${expected_code}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

run(0 ${SIMULATE} --help)
string(FIND "${out}" "usage: meridell-simulate" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "--help does not print the usage: ${out}")
endif()
run(2 ${SIMULATE})
run(2 ${SIMULATE} --longitude 10 --latitude 20)                    # no file
run(2 ${SIMULATE} --longitude ten --latitude 20 ${OUT}/x.txt)
run(2 ${SIMULATE} --longitude 10 --latitude 95 ${OUT}/x.txt)
run(2 ${SIMULATE} --transit 1882 --longitude 10 --latitude 20 ${OUT}/x.txt)
run(2 ${SIMULATE} --longitude 10 ${OUT}/x.txt)                     # no latitude
run(2 ${SIMULATE} --name "a\tb" --longitude 10 --latitude 20 ${OUT}/x.txt)
string(FIND "${err}" "usage:" at)
if(at EQUAL -1 OR EXISTS ${OUT}/x.txt)
  message(FATAL_ERROR "bad arguments: no usage, or a file: ${err}")
endif()

# Sao Paulo saw the 2012 transit in the night.
run(1 ${SIMULATE} --longitude -46.6 --latitude -23.5 ${OUT}/none.txt)
string(FIND "${err}" "sees no part of the 2012 transit" at)
if(at EQUAL -1 OR EXISTS ${OUT}/none.txt)
  message(FATAL_ERROR "no clear message, or a file: ${err}")
endif()

run(0 ${SIMULATE} --name MaunaKea --place "Mauna Kea" --region Hawaii --longitude -155.4681
    --latitude 19.8207 --height 4205 ${OUT}/maunakea.txt)
run(0 ${SIMULATE} --satellite ${OUT}/sdo.txt)
run(0 ${SIMULATE} --name Tokyo --longitude 139.7 --latitude 35.7 --step 2 --noise 0.002 --seed 7
    ${OUT}/tokyo.txt)
file(READ ${OUT}/maunakea.txt table)
string(FIND "${table}" "site:\tMaunaKea\tplace:\tMauna Kea\tHawaii\t155.4681\tw\t19.8207\tn\t4205 m\t" at)
if(at EQUAL -1)
  message(FATAL_ERROR "site line not in the template's layout:\n${table}")
endif()

run(0 ${REPORT} --json ${OUT}/maunakea.txt ${OUT}/sdo.txt)
string(JSON parallax GET "${out}" joint parallax)
string(JSON satellite GET "${out}" sites 1 satellite)
if(parallax LESS 8.7932 OR parallax GREATER 8.7950 OR NOT satellite STREQUAL "ON")
  message(FATAL_ERROR "practice tables do not give the true parallax: ${parallax}\n${out}")
endif()
run(0 ${REPORT} ${OUT}/maunakea.txt ${OUT}/tokyo.txt)

# The air: written into fields 11 and 12, read back for the fit's refraction; a table made
# without the air fits to the truth only when the fit is told so.
run(0 ${SIMULATE} --name MaunaKea --longitude -155.4681 --latitude 19.8207 --height 4205
    --temperature 2 --pressure 615 ${OUT}/maunakea_air.txt)
file(READ ${OUT}/maunakea_air.txt table)
string(FIND "${table}" "\t19.8207\tn\t4205 m\t2 C\t615 hPa\t\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the air's conditions are not in fields 11 and 12:\n${table}")
endif()
run(0 ${REPORT} --json ${OUT}/maunakea_air.txt ${OUT}/sdo.txt)
string(JSON parallax GET "${out}" joint parallax)
string(JSON temperature GET "${out}" joint per_site 0 temperature_c)
string(JSON pressure GET "${out}" joint per_site 0 pressure_hpa)
if(parallax LESS 8.7915 OR parallax GREATER 8.7968 OR NOT temperature EQUAL 2 OR NOT pressure EQUAL 615)
  message(FATAL_ERROR "refracted practice tables: ${parallax} ${temperature} ${pressure}\n${out}")
endif()
run(0 ${SIMULATE} --no-refraction --name Airless --longitude -155.4681 --latitude 19.8207 --height 4205
    ${OUT}/airless.txt)
run(0 ${REPORT} --json --no-refraction ${OUT}/airless.txt ${OUT}/sdo.txt)
string(JSON parallax GET "${out}" joint parallax)
if(parallax LESS 8.7915 OR parallax GREATER 8.7968)
  message(FATAL_ERROR "airless practice tables: ${parallax}\n${out}")
endif()
# A frame turned, scaled and a clock fast, found again by the joint fit.
run(0 ${SIMULATE} --name Turned --longitude 149.0617 --latitude -31.2733 --height 1165
    --rotation -0.3 --scale 0.997 --clock 6 ${OUT}/turned.txt)
run(0 ${REPORT} --json --free rotation,scale,clock ${OUT}/maunakea_air.txt ${OUT}/turned.txt)
string(JSON rotation GET "${out}" joint per_site 1 rotation_deg)
string(JSON scale GET "${out}" joint per_site 1 scale)
string(JSON clock GET "${out}" joint per_site 1 clock_s)
string(JSON free LENGTH "${out}" joint free)
if(rotation LESS -0.305 OR rotation GREATER -0.295 OR scale LESS 0.9968 OR scale GREATER 0.9972
   OR clock LESS 5.5 OR clock GREATER 6.5 OR NOT free EQUAL 3)
  message(FATAL_ERROR "terms not found again: ${rotation} ${scale} ${clock}\n${out}")
endif()
foreach(option --temperature --pressure --rotation --scale --clock)
  run(2 ${SIMULATE} --longitude 10 --latitude 20 ${option} 5000 ${OUT}/x.txt)
endforeach()

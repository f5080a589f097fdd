# Fails when an object built for AVX2 or AVX-512 (or SSE2) defines a global
# symbol other than its entry points. A shared inline function or template
# emitted there could be picked by the linker for every caller and run AVX2
# code on a processor without it; the vector files must keep all else
# file-local.
# Run as: cmake -DNM=<nm> -DOBJECTS=<objects;...> -P vector_objects_check.cmake
set(checked 0)
foreach(object IN LISTS OBJECTS)
  if(object MATCHES "resample_(sse2|avx2|avx512)\\.cpp\\.o(bj)?$")
    # The two whole-pass kernels and the two line kernels' tables of
    # function addresses (data, no code of its own).
    set(entry " (T vandrel::(Horizontal|Vertical)Kernel(Sse2|Avx2|Avx512)\\(|[DR] vandrel::k(Horizontal|Vertical)Lines(Sse2|Avx2|Avx512)$)")
    set(entries 4)
  elseif(object MATCHES "lanczos_tables_(avx2|avx512)\\.cpp\\.o(bj)?$")
    set(entry " T vandrel::RawWeights(Avx2|Avx512)\\(")
    set(entries 1)
  else()
    continue()
  endif()
  execute_process(COMMAND ${NM} --defined-only --extern-only -C ${object}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot list the symbols of ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  set(found 0)
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "${entry}")
      math(EXPR found "${found} + 1")
    elseif(line MATCHES " T __x86\\.get_pc_thunk\\.")
      # 32-bit position-independent code's helper: two plain instructions.
    else()
      message(FATAL_ERROR "${object} defines more than its entry points: ${line}")
    endif()
  endforeach()
  if(NOT found EQUAL entries)
    message(FATAL_ERROR "${object} defines ${found} entry points, not ${entries}")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
if(NOT checked EQUAL 5)
  message(FATAL_ERROR "checked ${checked} vector objects, not 5")
endif()

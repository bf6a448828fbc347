# Runs the help compiler on a project and copies the result to OUTPUT. The compiler
# reports broken links and missing files as warnings or errors but still succeeds;
# here they fail the build, so a guide with dead links is never shipped.
#   cmake -DCHMCMD=<chmcmd> -DPROJECT_FILE=<x.hhp> -DOUTPUT=<file.CHM> -P CompileGuide.cmake
get_filename_component(project_dir ${PROJECT_FILE} DIRECTORY)
get_filename_component(project_name ${PROJECT_FILE} NAME)
execute_process(COMMAND ${CHMCMD} ${project_name}
  WORKING_DIRECTORY ${project_dir}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The help compiler failed (${result}):\n${output}")
endif()
string(REGEX MATCHALL "(Error|Warning)[^\n]*" problems "${output}")
if(problems)
  string(REPLACE ";" "\n" problems "${problems}")
  message(FATAL_ERROR "The user guide has faults:\n${problems}")
endif()
file(STRINGS ${PROJECT_FILE} compiled_line REGEX "^Compiled file=")
string(REGEX REPLACE "^Compiled file=" "" compiled_name "${compiled_line}")
string(STRIP "${compiled_name}" compiled_name)
if(NOT EXISTS ${project_dir}/${compiled_name})
  message(FATAL_ERROR "The help compiler wrote no ${compiled_name}:\n${output}")
endif()
file(COPY_FILE ${project_dir}/${compiled_name} ${OUTPUT})

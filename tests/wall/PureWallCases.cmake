# The pure library's include check (cmake/PureWall.cmake) on a small tree of its own: each row is an include
# line in a pure source and whether the check lets it through.
#
#   cmake -DWALL=<PureWall.cmake> -DQT_HEADERS=<Qt's include root> -DWORK=<scratch folder> -P PureWallCases.cmake

set(cases
    "pass|#include <QString>"
    "pass|#include <QtCore/QString>"
    "pass|#include <qstring.h>"
    "pass|#include <vector>"
    "pass|#include \"pure/Other.h\""
    "fail|#include <QWidget>"
    "fail|#include <QtWidgets/QWidget>"
    "fail|#include <QTcpSocket>"
    "fail|#include <QtNetwork/QTcpSocket>"
    "fail|#include <QImage>"
    "fail|#include <QtGui/QImage>"
    "fail|#include <qpixmap.h>"
    "fail|  #  include <QUdpSocket>"
    "fail|#include \"core/Widget.h\"")

file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/pure/Other.h "#pragma once\n")
file(WRITE ${WORK}/core/Widget.h "#pragma once\n#include <QWidget>\n")
file(WRITE ${WORK}/pure_sources.txt "${WORK}/pure/Source.cpp\n${WORK}/pure/Other.h\n")

set(wrong)
foreach(row IN LISTS cases)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 expected)
    list(GET row 1 line)
    file(WRITE ${WORK}/pure/Source.cpp "#include \"pure/Other.h\"\n${line}\n\nint answer() { return 42; }\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK} -DPURE_LIST=${WORK}/pure_sources.txt
                            -DQT_HEADERS=${QT_HEADERS} -P ${WALL}
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(result EQUAL 0)
        set(got pass)
    else()
        set(got fail)
    endif()
    if(NOT got STREQUAL expected)
        list(APPEND wrong "  ${line}: expected ${expected}, got ${got}")
    endif()
endforeach()

if(wrong)
    list(JOIN wrong "\n" text)
    message(FATAL_ERROR "The include check judged wrongly:\n${text}")
endif()

# Builds the one self-contained dashboard page: the template with its styles, React and
# ReactDOM and the application script put inline, so that the page needs nothing but the
# console's own routes.
#   cmake -DTEMPLATE=... -DSTYLE=... -DAPP=... -DREACT=... -DREACT_DOM=... -DOUT=... -P assemble.cmake
cmake_minimum_required(VERSION 3.20)
file(READ ${TEMPLATE} page)
file(READ ${STYLE} style)
file(READ ${APP} app)
if(EXISTS "${REACT}" AND EXISTS "${REACT_DOM}")
  file(READ ${REACT} react)
  file(READ ${REACT_DOM} react_dom)
else()
  # Without the pinned React files (scripts/install-deps.sh puts them in place) the page says
  # so instead of failing in the browser.
  set(react "")
  set(react_dom "document.getElementById('root').textContent='This program was built without the dashboard scripts.';")
  set(app "")
endif()
# Inline scripts must not close their own element early.
foreach(v react react_dom app)
  string(REPLACE "</script" "<\\/script" ${v} "${${v}}")
endforeach()
string(REPLACE "/*INLINE:STYLE*/" "${style}" page "${page}")
string(REPLACE "/*INLINE:REACT*/" "${react}" page "${page}")
string(REPLACE "/*INLINE:REACT_DOM*/" "${react_dom}" page "${page}")
string(REPLACE "/*INLINE:APP*/" "${app}" page "${page}")
file(WRITE ${OUT} "${page}")

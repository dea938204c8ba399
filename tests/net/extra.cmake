# Engine runs inside private network namespaces (root and `ip netns` needed;
# the scripts exit 77, a skip, when they are not permitted).
add_executable(net_engine_cli ${CMAKE_CURRENT_SOURCE_DIR}/engine_cli.cpp)
target_link_libraries(net_engine_cli PRIVATE palvo_net)
foreach(t upnp_nat no_gateway)
  add_test(NAME net_netns_${t}
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/netns_${t}_test.sh $<TARGET_FILE:net_engine_cli>
                   ${PROJECT_SOURCE_DIR})
  set_tests_properties(net_netns_${t} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS "net;netns")
endforeach()

# The test decoder of the printer and plotter streams (test code only), the
# harness that runs a driver through the output layer, and the tests of the
# compressors and of the printer and plotter drivers.
if(LUMBREL_TESTS)
  add_library(rdo_test_decoder STATIC ${CMAKE_CURRENT_LIST_DIR}/rdo_test_decoder.cpp)
  # Reads a driver's stream back into rows and pixels, by the model's format.
  add_library(rdo_stream_reader STATIC ${CMAKE_CURRENT_LIST_DIR}/rdo_stream_reader.cpp)
  target_link_libraries(rdo_stream_reader PUBLIC rdo_test_decoder)
  add_library(rdo_driver_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/rdo_driver_harness.cpp)
  target_link_libraries(rdo_driver_harness PUBLIC lumbrel_rdo rdo_test_decoder rdo_stream_reader)
endif()
lumbrel_add_tests(rdo_compress_tests
  rdo/tests/test_rdo_compress.cpp
  LIBS lumbrel_rdo rdo_test_decoder TIFF::TIFF)
lumbrel_add_tests(rdo_printer_tests
  rdo/tests/test_rdo_hp.cpp
  rdo/tests/test_rdo_epson.cpp
  rdo/tests/test_rdo_plotters.cpp
  rdo/tests/test_rdo_isys.cpp
  rdo/tests/test_rdo_all_drivers.cpp
  LIBS rdo_driver_harness TIFF::TIFF)

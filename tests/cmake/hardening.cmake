# Hardening: the client against hostile peers, every allocation of a client run failing in turn,
# and the library's entry points on several threads at once.
tickora_add_test(hostile_test hostile_test.cpp)
tickora_add_test(alloc_failure_test alloc_failure_test.cpp)
tickora_add_test(threads_test threads_test.cpp)

# Tests that need a private network namespace: the direct path to port 80 binds 127.0.0.1:80,
# which only root may do and which must not disturb the host.
tickora_add_netns_test(http_port80_netns http_test "Port80.*")

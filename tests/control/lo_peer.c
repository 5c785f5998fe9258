/* Sends OSC datagrams built by liblo to 127.0.0.1, for the interoperability
 * tests: "lo_peer PORT message" or "lo_peer PORT bundle". */
#include <lo/lo.h>
#include <stdio.h>
#include <string.h>

/* Sends one fixed OSC message or one nested bundle through liblo, then exits with 0 once sent, 1
   when the send fails and 2 on a wrong argument count. */
int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: lo_peer PORT message|bundle\n");
        return 2;
    }
    lo_address target = lo_address_new("127.0.0.1", argv[1]);
    const unsigned char bytes[3] = {1, 2, 3};
    /* Three bytes are not a multiple of four, so OSC adds one zero byte of padding after them. */
    lo_blob blob = lo_blob_new(3, bytes);
    int rc;
    /* Any other word, even a misspelt one, selects the bundle. */
    if (strcmp(argv[2], "message") == 0) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, -7);
        /* 2^40, too large for 32 bits. */
        lo_message_add_int64(m, 1099511627776LL);
        lo_message_add_float(m, 0.5f);
        lo_message_add_double(m, -2.25);
        lo_message_add_string(m, "liblo");
        lo_message_add_true(m);
        lo_message_add_false(m);
        lo_message_add_blob(m, blob);
        rc = lo_send_message(target, "/peer/all", m);
        lo_message_free(m);
    } else {
        lo_bundle outer = lo_bundle_new(LO_TT_IMMEDIATE);
        lo_bundle inner = lo_bundle_new(LO_TT_IMMEDIATE);
        lo_message one = lo_message_new();
        lo_message_add_int32(one, 1);
        lo_message two = lo_message_new();
        lo_message_add_string(two, "two");
        lo_message three = lo_message_new();
        lo_message_add_blob(three, blob);
        lo_message four = lo_message_new();
        lo_message_add_double(four, 4.5);
        lo_bundle_add_message(outer, "/peer/one", one);
        lo_bundle_add_message(inner, "/peer/two", two);
        lo_bundle_add_message(inner, "/peer/three", three);
        /* Added between two messages, so the order is one, [two, three], four. */
        lo_bundle_add_bundle(outer, inner);
        lo_bundle_add_message(outer, "/peer/four", four);
        rc = lo_send_bundle(target, outer);
        /* Frees inner and the four messages too; freeing them separately would be a double free. */
        lo_bundle_free_recursive(outer);
    }
    lo_blob_free(blob);
    lo_address_free(target);
    /* A successful send returns its byte count, not 0. */
    return rc < 0 ? 1 : 0;
}

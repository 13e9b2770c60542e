/* Linker script fragment for the optimised program (GNU ld; given with -T, it augments the
   default script). gRPC's libraries bring hundreds of static initialisers, and running them
   before main cost more than the rest of a short command together. Their entries are moved
   out of .init_array into a section of their own, which the gRPC layer runs, in link order,
   the first time it is used (internal/grpclayer/loader.cc). Nothing outside the layer touches
   gRPC, abseil or the layer's own objects, so nothing can observe them unconstructed. The
   statement sits before .init_array so that it, not the default rule, claims these entries.

   The protocol buffer library's priority-102 entries only add its well-known schema files
   (descriptor, empty, timestamp...) to the descriptor database. The library adds a file again,
   once, whenever a message of it or of a file importing it first needs descriptors, which is
   how the program's own schema files are registered too; so these entries are dropped. */
SECTIONS
{
  /DISCARD/ : { *libprotobuf.a:*(.init_array.00102) }

  .vexa_deferred_init :
  {
    PROVIDE_HIDDEN (__vexa_deferred_init_start = .);
    KEEP (*libvexa_grpclayer.a:*(.init_array .init_array.* .ctors .ctors.*))
    KEEP (*libvexa_otlp_grpc.a:*(.init_array .init_array.* .ctors .ctors.*))
    KEEP (*libvexa_schema_registry_grpc.a:*(.init_array .init_array.* .ctors .ctors.*))
    KEEP (*libgrpc++.a:*(.init_array .init_array.* .ctors .ctors.*))
    KEEP (*libgrpc.a:*(.init_array .init_array.* .ctors .ctors.*))
    KEEP (*libaddress_sorting.a:*(.init_array .init_array.* .ctors .ctors.*))
    KEEP (*libupb.a:*(.init_array .init_array.* .ctors .ctors.*))
    KEEP (*libcares.a:*(.init_array .init_array.* .ctors .ctors.*))
    KEEP (*libgpr.a:*(.init_array .init_array.* .ctors .ctors.*))
    KEEP (*libabsl_*.a:*(.init_array .init_array.* .ctors .ctors.*))
    PROVIDE_HIDDEN (__vexa_deferred_init_end = .);
  }
}
INSERT BEFORE .init_array;

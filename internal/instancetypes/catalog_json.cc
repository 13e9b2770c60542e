// The instance-type catalogue as compiled into the program, so that no file is needed at run
// time.
#include "internal/instancetypes/instancetypes.h"

namespace vexa::instancetypes {

const std::string_view catalogJSON = R"json({
  "_comment": [
    "Instance types of the platform: container sizes and JVM settings per deployment mode.",
    "sidecar: the platform runtime and the user function run in separate containers; embedded: one container.",
    "Exactly one entry is the platform default."
  ],
  "jvmDefaults": {
    "heapPercentage": 50,
    "minActiveProcessors": 2
  },
  "entries": [
    {
      "displayName": "g1.general.x-small",
      "status": "active",
      "sidecar": {
        "runtime": {
          "cpu": "200m",
          "memory": "832Mi",
          "jvm": {
            "directMemorySize": "208Mi"
          }
        },
        "userFn": {
          "cpu": "100m",
          "memory": "640Mi",
          "jvm": {
            "directMemorySize": "160Mi"
          }
        }
      },
      "embedded": {
        "runtime": {
          "cpu": "400m",
          "memory": "1280Mi",
          "jvm": {
            "directMemorySize": "320Mi"
          }
        }
      }
    },
    {
      "displayName": "g1.general.small",
      "status": "active",
      "platform_default": true,
      "sidecar": {
        "runtime": {
          "cpu": "400m",
          "memory": "1664Mi",
          "jvm": {
            "xms": "1024Mi",
            "xmx": "1024Mi"
          }
        },
        "userFn": {
          "cpu": "200m",
          "memory": "1280Mi",
          "jvm": {
            "xms": "768Mi",
            "xmx": "768Mi"
          }
        }
      },
      "embedded": {
        "runtime": {
          "cpu": "800m",
          "memory": "2560Mi",
          "jvm": {
            "heapPercentage": 50
          }
        }
      }
    },
    {
      "displayName": "g1.memory.x-small",
      "status": "active",
      "sidecar": {
        "runtime": {
          "cpu": "200m",
          "memory": "832Mi",
          "jvm": {
            "directMemorySize": "208Mi"
          }
        },
        "userFn": {
          "cpu": "100m",
          "memory": "1280Mi",
          "jvm": {
            "directMemorySize": "256Mi"
          }
        }
      },
      "embedded": {
        "runtime": {
          "cpu": "400m",
          "memory": "1920Mi",
          "jvm": {
            "directMemorySize": "480Mi"
          }
        }
      }
    },
    {
      "displayName": "g1.memory.small",
      "status": "active",
      "sidecar": {
        "runtime": {
          "cpu": "400m",
          "memory": "2560Mi",
          "jvm": {
            "heapPercentage": 60,
            "directMemorySize": "640Mi"
          }
        },
        "userFn": {
          "cpu": "200m",
          "memory": "2560Mi",
          "jvm": {
            "heapPercentage": 60,
            "directMemorySize": "640Mi"
          }
        }
      },
      "embedded": {
        "runtime": {
          "cpu": "800m",
          "memory": "3840Mi",
          "jvm": {
            "heapPercentage": 60,
            "directMemorySize": "960Mi"
          }
        }
      }
    },
    {
      "displayName": "g1.memory.medium",
      "status": "active",
      "sidecar": {
        "runtime": {
          "cpu": "800m",
          "memory": "4096Mi",
          "jvm": {
            "heapPercentage": 65,
            "directMemorySize": "1024Mi"
          }
        },
        "userFn": {
          "cpu": "400m",
          "memory": "3840Mi",
          "jvm": {
            "heapPercentage": 60,
            "directMemorySize": "960Mi"
          }
        }
      },
      "embedded": {
        "runtime": {
          "cpu": "1600m",
          "memory": "6144Mi",
          "jvm": {
            "heapPercentage": 65,
            "directMemorySize": "1536Mi"
          }
        }
      }
    },
    {
      "displayName": "g1.memory.large",
      "status": "active",
      "sidecar": {
        "runtime": {
          "cpu": "1600m",
          "memory": "8192Mi",
          "jvm": {
            "heapPercentage": 65,
            "directMemorySize": "2048Mi"
          }
        },
        "userFn": {
          "cpu": "800m",
          "memory": "5120Mi",
          "jvm": {
            "heapPercentage": 65,
            "directMemorySize": "1280Mi"
          }
        }
      },
      "embedded": {
        "runtime": {
          "cpu": "2000m",
          "memory": "12288Mi",
          "jvm": {
            "heapPercentage": 65,
            "directMemorySize": "3072Mi"
          }
        }
      }
    },
    {
      "displayName": "g1.compute.x-small",
      "status": "active",
      "sidecar": {
        "runtime": {
          "cpu": "400m",
          "memory": "832Mi",
          "jvm": {
            "directMemorySize": "208Mi"
          }
        },
        "userFn": {
          "cpu": "200m",
          "memory": "640Mi",
          "jvm": {
            "directMemorySize": "160Mi"
          }
        }
      },
      "embedded": {
        "runtime": {
          "cpu": "800m",
          "memory": "1280Mi",
          "jvm": {
            "directMemorySize": "320Mi"
          }
        }
      }
    },
    {
      "displayName": "g1.compute.small",
      "status": "active",
      "sidecar": {
        "runtime": {
          "cpu": "800m",
          "memory": "1664Mi",
          "jvm": {
            "directMemorySize": "416Mi"
          }
        },
        "userFn": {
          "cpu": "400m",
          "memory": "1280Mi",
          "jvm": {
            "directMemorySize": "256Mi"
          }
        }
      },
      "embedded": {
        "runtime": {
          "cpu": "1600m",
          "memory": "2560Mi",
          "jvm": {
            "heapPercentage": 60,
            "directMemorySize": "640Mi"
          }
        }
      }
    }
  ]
}
)json";

}  // namespace vexa::instancetypes

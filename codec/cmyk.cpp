// Four-separation conversion: not built yet.

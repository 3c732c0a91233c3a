# Recordings to HDF5 (adc acquire --out FILE.h5) and recorded inputs for simulated boards.

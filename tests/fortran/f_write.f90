! Writes a whole dataset the way a Fortran model does: blank-padded file name,
! CHARACTER*10 variable names, units, lowest levels, McIDAS numbers and every
! grid, then closes the file.  A few refused calls are mixed in; their
! messages are the only standard output.  The grid values follow a formula
! that the checking program repeats:
!   value(r, c, k) = 1000*var + 100*time + 10*k + r + 0.5*c
! with grid point (1, 1, 1) of variable 2 at time 2 missing.
program f_write
  use test_expect
  implicit none
  integer, external :: v5dcreate, v5dsetunits, v5dsetlowlev, v5dmcfile, v5dwrite, v5dclose
  integer, parameter :: nt = 2, nv = 3, nr = 4, nc = 3
  character(len=100) :: name
  character(len=10) :: varname(nv)
  character(len=30) :: units
  integer :: nl(nv), lowlev(nv), times(nt), dates(nt)
  real :: proj_args(100), vert_args(101)
  real, allocatable :: grid(:, :, :)
  integer :: i, t, v, r, c, k

  name = 'fort.v5d'
  varname(1) = 'TEMPERATUR'
  varname(2) = 'T'
  varname(3) = ' U V'
  nl = (/ 2, 1, 3 /)
  times = (/ 120000, 130000 /)
  dates = (/ 2024001, 2024001 /)
  ! Projection 0 uses the first four; the others reach the file unchanged.
  do i = 1, 100
    proj_args(i) = real(i)
  end do
  proj_args(1:4) = (/ 10.0, 20.0, 1.0, 1.0 /)
  do i = 1, 101
    vert_args(i) = 1.5 * real(i - 1)
  end do

  call expect('create', v5dcreate(name, nt, nv, nr, nc, nl, varname, times, dates, 2, 0, &
                                  proj_args, 2, vert_args), 1)

  units = 'K'
  call expect('units 1', v5dsetunits(1, units), 1)
  units = 'm/s  per second'
  call expect('units 2', v5dsetunits(2, units), 1)
  units = 'ABCDEFGHIJKLMNOPQRSTUVWXY'
  call expect('units 3', v5dsetunits(3, units), 1)
  call expect('units 0', v5dsetunits(0, units), 0)

  lowlev = (/ 0, 1, 2 /)
  call expect('lowlev', v5dsetlowlev(lowlev), 1)

  call expect('mcfile', v5dmcfile(2, 3, 70000, 12), 1)
  call expect('mcfile time 3', v5dmcfile(3, 1, 1, 1), 0)
  call expect('mcfile var 0', v5dmcfile(1, 0, 1, 1), 0)

  ! Grids in reverse order: each lands at its own place in the file.
  do t = nt, 1, -1
    do v = nv, 1, -1
      allocate(grid(nr, nc, nl(v)))
      do k = 1, nl(v)
        do c = 1, nc
          do r = 1, nr
            grid(r, c, k) = real(1000*v + 100*t + 10*k + r) + 0.5 * real(c)
          end do
        end do
      end do
      if (v == 2 .and. t == 2) grid(1, 1, 1) = 1.0e35
      call expect('write', v5dwrite(t, v, grid), 1)
      if (t == 1 .and. v == 1) then
        call expect('write time 0', v5dwrite(0, 1, grid), 0)
        call expect('write var 4', v5dwrite(1, 4, grid), 0)
      end if
      deallocate(grid)
    end do
  end do

  call expect('close', v5dclose(), 1)
  if (nfail > 0) error stop 1

end program f_write

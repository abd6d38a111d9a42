! The short form of creation, for a latitude/longitude grid with equally
! spaced km levels.  The file name is a literal with a trailing blank; a
! second file gets a name of 120 characters without a blank, of which the
! first 99 make the name.  Grid values: value(r, c, k) = 100*var + 10*k + r + c
program f_simple
  use test_expect
  implicit none
  integer, external :: v5dcreatesimple, v5dwrite, v5dclose
  integer, parameter :: nr = 3, nc = 2, nl = 3
  character(len=10) :: varname(2)
  character(len=120) :: longname
  integer :: times(1), dates(1)
  real :: grid(nr, nc, nl)
  integer :: v, r, c, k

  varname(1) = 'U'
  varname(2) = 'V'
  times(1) = 0
  dates(1) = 99365

  call expect('create', v5dcreatesimple('simple.v5d ', 1, 2, nr, nc, nl, varname, times, dates, &
                                        50.0, 0.5, 10.0, 0.5, 0.0, 1.0), 1)
  do v = 1, 2
    do k = 1, nl
      do c = 1, nc
        do r = 1, nr
          grid(r, c, k) = real(100*v + 10*k + r + c)
        end do
      end do
    end do
    call expect('write', v5dwrite(1, v, grid), 1)
  end do
  call expect('close', v5dclose(), 1)

  longname = repeat('n', 120)
  call expect('create long', v5dcreatesimple(longname, 1, 2, nr, nc, nl, varname, times, dates, &
                                             50.0, 0.5, 10.0, 0.5, 0.0, 1.0), 1)
  call expect('close long', v5dclose(), 1)
  if (nfail > 0) error stop 1

end program f_simple

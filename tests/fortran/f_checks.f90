! The refusals of the Fortran-callable operations, one call per case, in a
! fixed order so that their messages on standard output can be compared as
! a whole.  Every case starts from one valid set of arguments and spoils one
! thing (or two, to show which check comes first).
program f_checks
  use test_expect
  use, intrinsic :: ieee_arithmetic, only: ieee_value, ieee_quiet_nan
  implicit none
  integer, external :: v5dcreate, v5dcreatesimple, v5dwrite, v5dsetlowlev, v5dsetunits
  integer, external :: v5dmcfile, v5dclose, v5dupdatetimes
  character(len=100) :: name
  character(len=10) :: varname(2)
  integer :: nt, nv, nr, nc, nl(2), times(2), dates(2), cm, proj, vert, i
  real :: pa(100), va(101), grid(3, 3, 3)

  grid = 1.0

  ! Nothing is current yet.
  call reset()
  call expect('write', v5dwrite(1, 1, grid), 0)
  call expect('setlowlev', v5dsetlowlev(nl), 0)
  call expect('setunits', v5dsetunits(1, 'K '), 0)
  call expect('mcfile', v5dmcfile(1, 1, 1, 1), 0)
  call expect('updatetimes', v5dupdatetimes(1, times, dates), 0)
  call expect('close', v5dclose(), 0)

  call reset(); nt = 0;   call refused('numtimes 0')
  call reset(); nv = 0;   call refused('numvars 0')
  call reset(); nv = 201; call refused('numvars 201')
  call reset(); nr = 1;   call refused('nr 1')
  call reset(); nc = 1;   call refused('nc 1')
  ! Every level count is judged before any name.
  call reset(); nl = (/ 5, 0 /); varname = ' '; call refused('nl(2)')
  call reset(); varname(2) = ' '; call refused('varname(2)')
  call reset(); times = (/ 0, -1 /); call refused('times(2)')
  call reset(); times(1) = -1; dates(1) = -1; call refused('times(1) before dates(1)')
  call reset(); dates(2) = -1; call refused('dates(2)')
  call reset(); cm = 3;   call refused('compressmode 3')
  call reset(); proj = 6; call refused('projection 6')
  call reset(); proj = -1; call refused('projection -1')
  do i = 1, 4
    call reset(); pa(i) = 1.0e30; call refused('projection 1 argument')
  end do
  ! Just below the missing mark, and a NaN, pass; the vertical check fails.
  call reset(); pa(1) = 9.99e29; pa(2) = ieee_value(pa(2), ieee_quiet_nan); vert = 4
  call refused('projection 1 passes')
  call reset(); proj = 0; pa(4) = 1.0e30; call refused('projection 0 argument 4')
  call reset(); proj = 0; pa(5) = 1.0e30; vert = 4; call refused('projection 0 uses 4')
  call reset(); proj = 2; pa(6) = 1.0e30; call refused('projection 2 argument 6')
  call reset(); proj = 2; pa(7) = 1.0e30; vert = 4; call refused('projection 2 uses 6')
  call reset(); proj = 3; pa(5) = 1.0e30; call refused('projection 3 argument 5')
  call reset(); proj = 3; pa(6) = 1.0e30; vert = -1; call refused('projection 3 uses 5')
  call reset(); proj = 4; pa(7) = 1.0e30; call refused('projection 4 argument 7')
  call reset(); proj = 4; pa(8) = 1.0e30; vert = 4; call refused('projection 4 uses 7')
  call reset(); proj = 5; pa(4) = 1.0e30; call refused('projection 5 argument 4')
  call reset(); proj = 5; pa(5) = 1.0e30; vert = 4; call refused('projection 5 uses 4')
  call reset(); vert = 0; va(1) = 1.0e30; call refused('vertical 0 bottomhgt')
  call reset(); vert = 1; va(2) = 1.0e30; call refused('vertical 1 hgtinc')
  call reset(); vert = 1; va(1) = 2.0e30; va(2) = 2.0e30; call refused('bottomhgt first')
  call reset(); vert = 2; nl = (/ 3, 7 /); va(7) = 1.0e30; call refused('vertical 2 level 7')
  call reset(); vert = 3; va(1) = 1.0e30; call refused('vertical 3 level 1')

  ! These pass every check and fail in creation; the record stays current
  ! until the close, which has nothing to finish.
  call reset(); vert = 2; nl = (/ 3, 7 /); va(8) = 1.0e30; name = 'nodir/x.v5d'
  call refused('no such directory')
  call expect('close after no directory', v5dclose(), 0)
  call reset(); name = ' lead.v5d'
  call refused('name with a leading blank')
  call expect('close after empty name', v5dclose(), 0)
  ! The upper limits are left to the dataset's validation.
  call reset(); nr = 401; name = 'big.v5d'
  call refused('nr 401')
  call expect('close after nr 401', v5dclose(), 0)

  ! The short form hands its arguments on in the order of the long one.
  call reset()
  call expect('simple latinc', v5dcreatesimple(name, 1, 2, 3, 3, 2, varname, times, dates, &
                                               50.0, 1.0e30, 10.0, 0.5, 0.0, 1.0), 0)
  call expect('simple westlon', v5dcreatesimple(name, 1, 2, 3, 3, 2, varname, times, dates, &
                                                50.0, 0.5, 1.0e30, 0.5, 0.0, 1.0), 0)
  call expect('simple hgtinc', v5dcreatesimple(name, 1, 2, 3, 3, 2, varname, times, dates, &
                                               50.0, 0.5, 10.0, 0.5, 0.0, 1.0e30), 0)
  call expect('simple nl 0', v5dcreatesimple(name, 1, 2, 3, 3, 0, varname, times, dates, &
                                             50.0, 0.5, 10.0, 0.5, 0.0, 1.0), 0)

  if (nfail > 0) error stop 1

contains

  ! A valid description (it is never created: every case spoils it).
  subroutine reset()
    integer :: j
    name = 'checks.v5d'
    nt = 2
    nv = 2
    nr = 3
    nc = 3
    nl = (/ 2, 3 /)
    varname(1) = 'P'
    varname(2) = 'Q'
    times = (/ 0, 10000 /)
    dates = (/ 2024001, 2024001 /)
    cm = 1
    proj = 1
    pa = 0.0
    pa(1:4) = (/ 50.0, 10.0, 0.5, 0.5 /)
    vert = 1
    do j = 1, 101
      va(j) = real(j - 1)
    end do
  end subroutine reset

  subroutine refused(what)
    character(len=*), intent(in) :: what
    call expect(what, v5dcreate(name, nt, nv, nr, nc, nl, varname, times, dates, cm, proj, &
                                pa, vert, va), 0)
  end subroutine refused

end program f_checks
